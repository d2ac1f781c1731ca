# The resources of the programs the release ships (tools/ToolResources.rc.in):
# the project's version, which Windows Installer compares before it replaces an
# installed file, and a manifest that asks to run with the caller's rights
# (asInvoker), without which Windows runs a 32-bit console program with file
# and registry virtualization. A program's folder includes this file after its
# add_executable; every program defined in that folder gets them.

# What Windows shows as a program's description (Task Manager, the file's
# properties), by target name.
set(_qm_tool_descriptions
    qmfetch "Quillmarsh: fetch or explain a quillmarsh: URL"
    qmlist "Quillmarsh: add, remove or show a product on the list of installed products"
    qmwincheck "Quillmarsh: check on Windows what the tests under Wine cannot show")

function(qm_tool_resources target)
    list(FIND _qm_tool_descriptions ${target} _qm_at)
    if(_qm_at EQUAL -1)
        message(FATAL_ERROR "cmake/ToolResources.cmake has no description of ${target}")
    endif()
    math(EXPR _qm_at "${_qm_at} + 1")
    list(GET _qm_tool_descriptions ${_qm_at} QM_TOOL_DESCRIPTION)
    set(QM_TOOL_FILE ${target}${CMAKE_EXECUTABLE_SUFFIX})
    set(_qm_rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
    configure_file(${CMAKE_SOURCE_DIR}/tools/ToolResources.rc.in ${_qm_rc} @ONLY)
    target_sources(${target} PRIVATE ${_qm_rc})
    # windres finds the version header and the manifest through the include
    # path and knows nothing of them as dependencies.
    set_source_files_properties(${_qm_rc} PROPERTIES
        INCLUDE_DIRECTORIES "${CMAKE_SOURCE_DIR}/tools;${QM_GENERATED_DIR}"
        OBJECT_DEPENDS "${QM_GENERATED_DIR}/QuillmarshVersion.h;${CMAKE_SOURCE_DIR}/tools/Tool.manifest")
endfunction()

get_property(_qm_targets DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
foreach(_qm_target IN LISTS _qm_targets)
    get_target_property(_qm_type ${_qm_target} TYPE)
    if(_qm_type STREQUAL EXECUTABLE)
        qm_tool_resources(${_qm_target})
    endif()
endforeach()

# Delay-loaded imports: a system DLL that the target needs only on some paths
# is loaded at the first call of one of its functions instead of with the
# target. dlltool makes a delay-import library of the functions named, whose
# thunks call the C run-time's __delayLoadHelper2 (libmingwex); GNU ld has no
# delay-load option of its own.
#
# qm_delay_imports(target DLL function...): each function as the i686 import
# library names it, with its stdcall decoration ("SysFreeString@4"; the
# decoration is dropped for x86-64). The whole library is linked ahead of
# everything else, so that its definitions take the place of the import
# library's; a function of DLL not listed here still binds DLL at load,
# which the release check of the imports (tests/release) finds.
include_guard(GLOBAL)

# qm_delay_library(target dll library [KILL_AT] EXPORTS function...): the
# delay-import library of dll's functions at the path library, made by the
# custom target named target. KILL_AT: the DLL exports undecorated names of
# stdcall functions written decorated.
function(qm_delay_library target dll library)
    cmake_parse_arguments(ARG "KILL_AT" "" "EXPORTS" ${ARGN})
    set(def ${library}.def)
    list(JOIN ARG_EXPORTS "\n    " exports)
    file(CONFIGURE OUTPUT ${def} CONTENT "LIBRARY ${dll}\nEXPORTS\n    ${exports}\n" @ONLY)
    set(kill_at)
    if(ARG_KILL_AT)
        set(kill_at --kill-at)
    endif()
    add_custom_command(OUTPUT ${library}
        COMMAND ${QM_DLLTOOL} ${kill_at} --input-def ${def} --dllname ${dll} --output-delaylib ${library}
        DEPENDS ${def}
        COMMENT "Delay-import library of ${dll}"
        VERBATIM)
    add_custom_target(${target} DEPENDS ${library})
endfunction()

function(qm_delay_imports target dll)
    get_filename_component(stem ${dll} NAME_WE)
    string(TOLOWER ${stem} stem)
    set(library ${CMAKE_CURRENT_BINARY_DIR}/libquillmarsh_delay_${stem}.a)
    set(functions)
    set(thunks)
    foreach(function IN LISTS ARGN)
        if(CMAKE_SIZEOF_VOID_P EQUAL 8)
            string(REGEX REPLACE "@[0-9]+$" "" function ${function})
            list(APPEND thunks "LINKER:--undefined=${function}")
        else()
            list(APPEND thunks "LINKER:--undefined=_${function}")
        endif()
        list(APPEND functions ${function})
    endforeach()
    # The system DLLs export their names undecorated.
    qm_delay_library(${target}_delay_${stem} ${dll} ${library} KILL_AT EXPORTS ${functions})
    add_dependencies(${target} ${target}_delay_${stem})
    target_link_options(${target} PRIVATE "SHELL:-Wl,--whole-archive ${library} -Wl,--no-whole-archive")
    # ld drops the code of an import library's member whose own symbol no
    # object uses (calls go through the __imp_ pointer): for a delay import
    # that code is where the pointer starts out, so each one is asked for.
    target_link_options(${target} PRIVATE ${thunks})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${library})
endfunction()

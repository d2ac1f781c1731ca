# Self-registration: the registrar (a static library, so that tests can link
# it without the module), the three exports with the module's registration
# (in the module's library, whose object map names the class's registration
# function), and the resources of the DLL.

add_library(quillmarsh_registrar STATIC Registrar.cpp RegistrarScript.cpp)
target_link_libraries(quillmarsh_registrar PUBLIC quillmarsh_core oleaut32 advapi32)

target_sources(quillmarsh_server PRIVATE Registration.cpp)
target_link_libraries(quillmarsh_server PUBLIC quillmarsh_registrar)

target_sources(Quillmarsh PRIVATE Quillmarsh.rc)

# windres finds the scripts, the manifest and widl's type library through the
# include path; it knows nothing of them as dependencies, so they are named.
set_source_files_properties(Quillmarsh.rc PROPERTIES
    INCLUDE_DIRECTORIES "${CMAKE_CURRENT_SOURCE_DIR};${QM_IDL_OUT}"
    OBJECT_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/AppID.rgs;${CMAKE_CURRENT_SOURCE_DIR}/QuillmarshOLE.rgs;${CMAKE_CURRENT_SOURCE_DIR}/Quillmarsh.manifest;${CMAKE_CURRENT_SOURCE_DIR}/resource.h;${QM_TYPELIB}")
add_dependencies(Quillmarsh quillmarsh_idl_gen)

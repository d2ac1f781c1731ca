# Generates, from protocol/Quillmarsh.idl (the handler's class and the
# interface its type library describes), the header, the interface ids, the
# proxy code, dlldata and the type library, all in the build tree.
set(QM_IDL ${CMAKE_SOURCE_DIR}/protocol/Quillmarsh.idl)
set(QM_IDL_OUT ${CMAKE_BINARY_DIR}/idl)
set(QM_WINE_IDL_DIR /usr/include/wine/wine/windows)
# The proxy code and the type library are of the target's bitness.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(QM_WINE_TLB_DIR /usr/lib/x86_64-linux-gnu/wine/x86_64-windows)
    set(QM_WIDL_ARCH --win64)
else()
    set(QM_WINE_TLB_DIR /usr/lib/i386-linux-gnu/wine/i386-windows)
    set(QM_WIDL_ARCH --win32)
endif()
set(QM_TYPELIB ${QM_IDL_OUT}/Quillmarsh.tlb)
file(MAKE_DIRECTORY ${QM_IDL_OUT})

add_custom_command(
    OUTPUT ${QM_IDL_OUT}/Quillmarsh.h ${QM_IDL_OUT}/Quillmarsh_i.c
           ${QM_IDL_OUT}/Quillmarsh_p.c ${QM_TYPELIB}
    COMMAND ${QM_WIDL} ${QM_WIDL_ARCH} -I${QM_WINE_IDL_DIR} -L${QM_WINE_TLB_DIR}
            -h -u -p -t
            -H ${QM_IDL_OUT}/Quillmarsh.h -U ${QM_IDL_OUT}/Quillmarsh_i.c
            -P ${QM_IDL_OUT}/Quillmarsh_p.c -T ${QM_TYPELIB}
            ${QM_IDL}
    DEPENDS ${QM_IDL}
    COMMENT "widl: Quillmarsh.idl")
add_custom_command(
    OUTPUT ${QM_IDL_OUT}/dlldata.c
    COMMAND ${QM_WIDL} ${QM_WIDL_ARCH} --dlldata-only -o ${QM_IDL_OUT}/dlldata.c Quillmarsh
    DEPENDS ${QM_IDL}
    COMMENT "widl: dlldata.c")
add_custom_target(quillmarsh_idl_gen DEPENDS
    ${QM_IDL_OUT}/Quillmarsh.h ${QM_IDL_OUT}/Quillmarsh_i.c
    ${QM_IDL_OUT}/Quillmarsh_p.c ${QM_IDL_OUT}/dlldata.c ${QM_TYPELIB})

# Header and interface ids: everything that names CLSID_QuillmarshOLE links this.
# widl's output is not held to our warning set: its C gets no warnings, its
# header is a system header.
add_library(quillmarsh_idl STATIC ${QM_IDL_OUT}/Quillmarsh_i.c)
set_source_files_properties(${QM_IDL_OUT}/Quillmarsh_i.c PROPERTIES COMPILE_OPTIONS -w)
add_dependencies(quillmarsh_idl quillmarsh_idl_gen)
target_include_directories(quillmarsh_idl SYSTEM PUBLIC ${QM_IDL_OUT})

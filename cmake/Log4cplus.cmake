# log4cplus, cross-built by scripts/build-log4cplus.sh into a cache outside
# the clone. Defines
#   log4cplus::headers   include folder only
#   log4cplus::delayed   headers plus a delay-load import of log4cplusU.dll:
#                        the library is loaded at the first call into it
#                        (quillmarsh_diagnostics and therefore every test program bind
#                        it this way; no binary imports it at start, and the
#                        DLL, whose sinks are built out, does not link it)
#   qm_copy_log4cplus_dll(target folder)  puts log4cplusU.dll beside a test program
set(LOG4CPLUS_VERSION 2.0.8)
if(DEFINED ENV{QM_LOG4CPLUS_ROOT})
    set(_qm_log4cplus_default $ENV{QM_LOG4CPLUS_ROOT})
else()
    # One build per bitness: the toolchain's processor names it.
    set(_qm_log4cplus_default /var/cache/quillmarsh/log4cplus-${LOG4CPLUS_VERSION}-mingw-${CMAKE_SYSTEM_PROCESSOR})
endif()
set(LOG4CPLUS_ROOT ${_qm_log4cplus_default}
    CACHE PATH "Install folder of the cross-built log4cplus (scripts/build-log4cplus.sh)")

set(LOG4CPLUS_DLL ${LOG4CPLUS_ROOT}/bin/log4cplusU.dll)
set(_qm_log4cplus_implib ${LOG4CPLUS_ROOT}/lib/liblog4cplusU.dll.a)
if(NOT EXISTS ${LOG4CPLUS_DLL} OR NOT EXISTS ${_qm_log4cplus_implib}
   OR NOT EXISTS ${LOG4CPLUS_ROOT}/include/log4cplus/logger.h)
    message(FATAL_ERROR "log4cplus not found in ${LOG4CPLUS_ROOT}: run scripts/build-log4cplus.sh "
                        "(or set LOG4CPLUS_ROOT to where it installed)")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${LOG4CPLUS_DLL} ${_qm_log4cplus_implib})

# The delay-load import library. Only functions go in: a delay import cannot
# bind data, so a reference to exported data fails at link time instead of
# reading through a thunk. The import library tells them apart: a function
# has a code stub, data only its __imp_ pointer.
find_program(QM_NM NAMES ${QM_MINGW_TRIPLE}-nm REQUIRED)
execute_process(COMMAND ${QM_NM} ${_qm_log4cplus_implib}
                OUTPUT_VARIABLE _qm_symbols RESULT_VARIABLE _qm_nm_result)
if(NOT _qm_nm_result EQUAL 0)
    message(FATAL_ERROR "cannot list ${_qm_log4cplus_implib}")
endif()
# 32-bit symbols carry a leading underscore, 64-bit ones none.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(_qm_symbol_prefix "")
else()
    set(_qm_symbol_prefix "_")
endif()
string(REGEX MATCHALL "[0-9a-f]+ T ${_qm_symbol_prefix}[^\r\n]+" _qm_functions "${_qm_symbols}")
list(TRANSFORM _qm_functions REPLACE "^[0-9a-f]+ T ${_qm_symbol_prefix}" "")
list(REMOVE_DUPLICATES _qm_functions)
list(SORT _qm_functions)
include(${CMAKE_CURRENT_LIST_DIR}/DelayImports.cmake)
set(_qm_delaylib ${CMAKE_BINARY_DIR}/log4cplus/liblog4cplusU.delay.a)
qm_delay_library(log4cplus_delaylib log4cplusU.dll ${_qm_delaylib} EXPORTS ${_qm_functions})

add_library(log4cplus_headers INTERFACE)
target_include_directories(log4cplus_headers SYSTEM INTERFACE ${LOG4CPLUS_ROOT}/include)
add_library(log4cplus::headers ALIAS log4cplus_headers)

add_library(log4cplus_delayed INTERFACE)
target_link_libraries(log4cplus_delayed INTERFACE log4cplus_headers ${_qm_delaylib})
add_dependencies(log4cplus_delayed log4cplus_delaylib)
add_library(log4cplus::delayed ALIAS log4cplus_delayed)

# Only test programs that switch log4cplus on get the library beside them
# (in their own folder); the DLL's folder never has it, so the DLL is seen
# to run without it. Copied again whenever the cache's library changes.
function(qm_copy_log4cplus_dll target folder)
    add_custom_command(OUTPUT ${folder}/log4cplusU.dll
        COMMAND ${CMAKE_COMMAND} -E copy ${LOG4CPLUS_DLL} ${folder}/log4cplusU.dll
        DEPENDS ${LOG4CPLUS_DLL}
        VERBATIM)
    add_custom_target(${target}_log4cplus_dll DEPENDS ${folder}/log4cplusU.dll)
    add_dependencies(${target} ${target}_log4cplus_dll)
endfunction()

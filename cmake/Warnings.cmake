# The warning set of the project's own C and C++, for gcc and clang alike,
# as directory options: every target of ours gets them. Third-party code is
# exempt: GoogleTest's targets are built with no warnings at all
# (qm_exempt_from_warnings), and the include folders of GoogleTest,
# log4cplus and widl's output are SYSTEM, so nothing in their headers is
# reported either.
#
# Chosen because each catches a fault class of this code (byte counts and
# lengths passed between size_t, ULONG, DWORD and int; locals hiding members
# in the COM classes; macros tested before they are defined), and each was
# silent or found only what was fixed when it was switched on:
#   -Wshadow -Wconversion -Wcast-qual -Wformat=2 -Wundef -Wimplicit-fallthrough
#   -Wsuggest-override
#   gcc:   -Wduplicated-cond -Wduplicated-branches -Wlogical-op
#   clang: -Wconditional-uninitialized -Wloop-analysis -Wcomma
# Tried and left out, as noise here:
#   -Wsign-conversion     (clang puts it into -Wconversion, so it is turned
#                          back off there): 17 findings, all indices and enum
#                          constants in tests and benchmarks, none a fault
#   -Wnon-virtual-dtor    every COM class: objects are deleted by their own
#                          Release, and COM interfaces have no destructor
#   -Woverloaded-virtual  mingw's IUnknown/IClassFactory helper overloads
#   -Wmissing-declarations  the exports (declared by the .def file), wmain,
#                          GoogleTest's PrintTo hooks
#   -Wuseless-cast        casts that one of the two compilers needs
#   -Wnull-dereference    depends on gcc's optimiser, reports paths it made up
#
# QM_WARNINGS_AS_ERRORS (on by default when CI=true) makes them errors.
if("$ENV{CI}" STREQUAL "true")
    set(_qm_werror_default ON)
else()
    set(_qm_werror_default OFF)
endif()
option(QM_WARNINGS_AS_ERRORS "Compiler warnings in the project's own code are errors" ${_qm_werror_default})

set(QM_WARNING_FLAGS
    -Wall -Wextra -Wshadow -Wconversion -Wcast-qual -Wformat=2 -Wundef -Wimplicit-fallthrough)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND QM_WARNING_FLAGS -Wduplicated-cond -Wduplicated-branches -Wlogical-op)
elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    list(APPEND QM_WARNING_FLAGS -Wno-sign-conversion -Wconditional-uninitialized -Wloop-analysis -Wcomma)
endif()
if(QM_WARNINGS_AS_ERRORS)
    list(APPEND QM_WARNING_FLAGS -Werror)
endif()
add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:${QM_WARNING_FLAGS}>"
                    "$<$<COMPILE_LANGUAGE:CXX>:-Wsuggest-override>")

# qm_exempt_from_warnings(target...): third-party targets built inside this
# project report no warnings (-w wins over every -W option, -Werror too);
# their other options stay.
function(qm_exempt_from_warnings)
    foreach(target ${ARGN})
        target_compile_options(${target} PRIVATE -w)
    endforeach()
endfunction()

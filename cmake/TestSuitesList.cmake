# Run by CTest as it starts (see TestSuites.cmake): lists a test program's
# cases and writes one add_test a suite, in the order the program lists them.

# One CMake argument a value, whatever it holds, each after a blank.
function(_qm_quote out)
    set(quoted)
    foreach(value IN LISTS ARGN)
        string(APPEND quoted " [==[${value}]==]")
    endforeach()
    set(${out} "${quoted}" PARENT_SCOPE)
endfunction()

function(qm_write_suite_tests)
    # Keywords no test property shares: the properties' list holds TIMEOUT,
    # WORKING_DIRECTORY and the like.
    cmake_parse_arguments(ARG "" "QM_EXECUTABLE;QM_EMULATOR;QM_DIRECTORY;QM_PREFIX;QM_OUTPUT"
                          "QM_PROPERTIES" ${ARGN})
    execute_process(COMMAND ${ARG_QM_EMULATOR} "${ARG_QM_EXECUTABLE}" --gtest_list_tests
                    WORKING_DIRECTORY "${ARG_QM_DIRECTORY}"
                    TIMEOUT 120
                    OUTPUT_VARIABLE listing
                    ERROR_VARIABLE errors
                    RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "Listing the cases of ${ARG_QM_EXECUTABLE} failed (${result}):\n${listing}${errors}")
    endif()

    # "Suite.", or "Suite.  # TypeParam = ...", then its cases indented.
    string(REPLACE "\r" "" listing "${listing}")
    string(REPLACE ";" "," listing "${listing}")
    string(REPLACE "\n" ";" lines "${listing}")
    set(suites)
    set(suite)
    foreach(line IN LISTS lines)
        if(line MATCHES "^([^ #][^ ]*)\\.( +#.*)?$")
            set(suite ${CMAKE_MATCH_1})
            list(APPEND suites ${suite})
            set(cases_${suite} 0)
        elseif(suite AND line MATCHES "^  [^ ]")
            math(EXPR cases_${suite} "${cases_${suite}} + 1")
        endif()
    endforeach()
    if(NOT suites)
        message(FATAL_ERROR "${ARG_QM_EXECUTABLE} listed no test suite:\n${listing}")
    endif()

    _qm_quote(properties ${ARG_QM_PROPERTIES})
    _qm_quote(command ${ARG_QM_EMULATOR} "${ARG_QM_EXECUTABLE}")
    _qm_quote(directory "${ARG_QM_DIRECTORY}")
    set(script)
    foreach(suite IN LISTS suites)
        _qm_quote(name "${ARG_QM_PREFIX}${suite}")
        _qm_quote(filter "--gtest_filter=${suite}.*")
        string(APPEND script
            "add_test(${name}${command}${filter})\n"
            "set_tests_properties(${name} PROPERTIES WORKING_DIRECTORY${directory} COST ${cases_${suite}}"
            "${properties})\n")
    endforeach()
    file(WRITE "${ARG_QM_OUTPUT}" "${script}")
endfunction()

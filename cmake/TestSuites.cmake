# qm_discover_test_suites(TARGET [TEST_PREFIX prefix] [PROPERTIES name value...])
# Like gtest_discover_tests in its PRE_TEST mode, but one CTest test for each
# test suite of the program, run as --gtest_filter=Suite.*, in place of one
# for each case: a program start under Wine takes about a quarter of a
# second, which, for each of some 1,800 cases, was most of a test run on two
# cores. A failing suite's output names its failing cases. Each test's COST is
# its number of cases, so that the longest suites start first.
#
# The cases are listed when CTest starts (the program must be built and the
# Wine prefix exist by then), and again only when the program has changed.
set(_QM_TEST_SUITES_LISTER ${CMAKE_CURRENT_LIST_DIR}/TestSuitesList.cmake)

function(qm_discover_test_suites target)
    cmake_parse_arguments(ARG "" "TEST_PREFIX" "PROPERTIES" ${ARGN})
    get_property(emulator TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR)
    set(base ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites)
    set(tests_file ${base}_tests.cmake)
    string(CONCAT content
        "if(EXISTS \"$<TARGET_FILE:${target}>\")\n"
        "  if(NOT EXISTS \"${tests_file}\" OR\n"
        "     NOT \"${tests_file}\" IS_NEWER_THAN \"$<TARGET_FILE:${target}>\" OR\n"
        "     NOT \"${tests_file}\" IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\")\n"
        "    include(\"${_QM_TEST_SUITES_LISTER}\")\n"
        "    qm_write_suite_tests(\n"
        "      QM_EXECUTABLE [==[$<TARGET_FILE:${target}>]==]\n"
        "      QM_EMULATOR [==[${emulator}]==]\n"
        "      QM_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==]\n"
        "      QM_PREFIX [==[${ARG_TEST_PREFIX}]==]\n"
        "      QM_OUTPUT [==[${tests_file}]==]\n"
        "      QM_PROPERTIES [==[${ARG_PROPERTIES}]==])\n"
        "  endif()\n"
        "  include(\"${tests_file}\")\n"
        "else()\n"
        "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
        "endif()\n")
    file(GENERATE OUTPUT ${base}_include.cmake CONTENT "${content}")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${base}_include.cmake)
endfunction()

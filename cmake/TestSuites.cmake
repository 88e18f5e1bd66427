# Registers a GoogleTest program's tests with CTest a suite at a time: each suite is one test,
# one process of the program running the suite's tests in turn. A test program of the sanitized
# build pays at each start for the sanitizers' set-up and for its own (Qt's, the app's), which
# costs more than many of its tests; one process per suite keeps that to one start per suite
# (bench/results/ci.md has the figures). A failure names the suite; its output names the test.
#
#   vorlane_test_suites(<target> [FILTER <gtest filter>] [TIMEOUT <s>] [ENVIRONMENT <VAR=value>])
#
# FILTER takes part of the program's tests (GoogleTest's syntax); the suites then name each of
# their tests, so that two registrations of one program (FILTER "-X.*" and FILTER "X.*") split a
# suite between them cleanly. The listing runs after each link, as gtest_discover_tests' does.
set(VORLANE_TEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/TestSuitesAdd.cmake)

function(vorlane_test_suites target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "FILTER;TIMEOUT;ENVIRONMENT" "")
  get_property(count TARGET ${target} PROPERTY VORLANE_TEST_SUITE_FILES)
  if(NOT count)
    set(count 0)
  endif()
  math(EXPR count "${count} + 1")
  set_property(TARGET ${target} PROPERTY VORLANE_TEST_SUITE_FILES ${count})
  set(ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_${count}.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
    BYPRODUCTS ${ctest_file}
    COMMAND ${CMAKE_COMMAND} -D "PROGRAM=$<TARGET_FILE:${target}>" -D "FILTER=${arg_FILTER}"
            -D "TIMEOUT=${arg_TIMEOUT}" -D "ENVIRONMENT=${arg_ENVIRONMENT}" -D "OUTPUT=${ctest_file}"
            -P ${VORLANE_TEST_SUITES_SCRIPT}
    VERBATIM)
  # A program not built (yet) stands in CTest as a test that fails and says so.
  set(loader "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_${count}_load.cmake")
  file(WRITE ${loader}
    "if(EXISTS [==[${ctest_file}]==])\n"
    "  include([==[${ctest_file}]==])\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT_${count} ${target}_NOT_BUILT_${count})\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${loader})
endfunction()

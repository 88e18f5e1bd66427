include(GoogleTest)
include(${CMAKE_CURRENT_LIST_DIR}/TestSuites.cmake)
# Every test binary that holds concurrency tests joins this target: the thread-sanitizer build
# compiles it alone (scripts/test.sh) and runs `ctest -L concurrency`.
if(NOT TARGET vorlane_concurrency_tests)
  add_custom_target(vorlane_concurrency_tests)
endif()

# The thread-sanitizer build runs only the concurrency tests, so it compiles only the test files
# that hold one of their suites, and the folder's files that hold no test (its helpers).
function(vorlane_concurrency_sources out sources patterns)
  set(suites "")
  foreach(pattern IN LISTS patterns)
    string(REGEX REPLACE "\\..*$" "" suite "${pattern}")
    list(APPEND suites "${suite}")
  endforeach()
  list(REMOVE_DUPLICATES suites)
  list(JOIN suites "|" suites)
  set(kept "")
  foreach(source IN LISTS sources)
    file(STRINGS ${source} tests REGEX "^ *(TYPED_)?TEST(_F|_P)? *\\(")
    if(NOT tests OR tests MATCHES "\\( *(${suites}) *,")
      list(APPEND kept ${source})
    endif()
  endforeach()
  set(${out} "${kept}" PARENT_SCOPE)
endfunction()

# One GoogleTest binary per area: every *.cpp in the area's tests/ folder, linked with the
# libraries that follow the folder. After the keyword CONCURRENCY come the GoogleTest patterns
# (Suite.* or Suite.Test) of the tests that run several threads against each other; they carry
# the ctest label "concurrency", which is what the thread-sanitizer run selects, one process per
# test so that its two cores share them out. The other tests run a suite per process
# (cmake/TestSuites.cmake).
function(vorlane_test_binary name folder)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "CONCURRENCY")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${folder}/*.cpp)
  if(arg_CONCURRENCY AND VORLANE_SANITIZE STREQUAL "thread")
    vorlane_concurrency_sources(sources "${sources}" "${arg_CONCURRENCY}")
  endif()
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  vorlane_test_warnings(${name})
  target_link_libraries(${name} PRIVATE ${arg_UNPARSED_ARGUMENTS} GTest::gtest GTest::gmock GTest::gtest_main
    Threads::Threads)
  target_compile_definitions(${name} PRIVATE VORLANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if(arg_CONCURRENCY)
    list(JOIN arg_CONCURRENCY ":" concurrency_filter)
    vorlane_test_suites(${name} FILTER "-${concurrency_filter}" TIMEOUT 600)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${concurrency_filter}"
      PROPERTIES TIMEOUT 300 LABELS concurrency)
    add_dependencies(vorlane_concurrency_tests ${name})
  else()
    vorlane_test_suites(${name} TIMEOUT 600)
  endif()
endfunction()

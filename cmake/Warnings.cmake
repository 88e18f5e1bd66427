# Warnings are errors in our own code (not in third-party headers, which come in as system headers).
function(vorlane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wold-style-cast -Wcast-align -Wunused -Woverloaded-virtual -Wnull-dereference -Werror
    $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>
    # GCC 12 reports Asio's scheduler (inlined from a system header) as a null dereference;
    # clang keeps the check.
    $<$<CXX_COMPILER_ID:GNU>:-Wno-null-dereference>
    # A few proven GCC-only false positives are silenced by pragma where they occur; clang does not
    # know those warning names.
    $<$<CXX_COMPILER_ID:Clang>:-Wno-unknown-warning-option>)
endfunction()

# The test programs' files build strings and byte vectors piecewise, where GCC 12 at -O2 and above
# reports copies inside libstdc++ that its inliner cannot bound (-Wrestrict, -Warray-bounds,
# -Wstringop-overread): known false positives of that compiler, met only by a release build of
# the tests (the test build is clang's). Production code keeps these checks.
function(vorlane_test_warnings target)
  vorlane_warnings(${target})
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict -Wno-array-bounds -Wno-stringop-overread>)
endfunction()

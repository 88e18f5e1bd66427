# Unity builds: every target compiles its sources in batches, one compiler run per batch, so the
# third-party headers nearly every file includes (the standard library, JSON, Asio, GoogleTest,
# Qt) are parsed, and the templates the files share instantiated and compiled, once per batch
# instead of once per file. scripts/test.sh turns it on for every build it makes (bench/results/ci.md has
# the figures). A file that cannot share a batch (its file-local names clash with a neighbour's)
# is named in vorlane_unity_apart by its folder.
option(VORLANE_UNITY "Compile each target's sources in batches (unity build)" OFF)
if(VORLANE_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 16)
  # GCC takes a type of a file's anonymous namespace for one declared in a header once that file
  # is included into a batch, and warns of every class of a header that holds one (Asio's
  # coroutine frames of our lambdas, GoogleTest's fixtures).
  add_compile_options($<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endif()

# Compiles the given files of the current folder on their own, outside the batches: their
# file-local names clash with those of files they would share a batch with.
function(vorlane_unity_apart)
  set_source_files_properties(${ARGN} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

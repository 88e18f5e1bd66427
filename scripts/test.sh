#!/usr/bin/env bash
# Builds Vorlane and runs every test, in these stages:
#   setup and the layer check
#   release build (build/): the app, the daemon and vorlanectl, as scripts/run.sh and
#     scripts/run-daemon.sh use them (scripts/bench.sh builds the benchmarks there itself)
#   test build (build-tests/, clang, unoptimised under AddressSanitizer and UBSan): every test
#   thread sanitizer (build-tsan/, clang, unoptimised): only the binaries with tests labelled
#     "concurrency", then those tests
#   fuzz (build-fuzz/, clang): every fuzz target for VORLANE_FUZZ_SECONDS (10), one per core
# Cost on 2 cores, from clean folders without a compiler cache, each stage timed alone on two
# otherwise idle cores of a machine whose other cores were busy (taskset; about 30 % noise).
# Setup and layers: 24 s.
#   release:  a unity build at -O3 (batches of eight files), 54 compiles, 681 CPU s (user+sys),
#             6 min 12 s. One compile per file, timed in the same session: 276 compiles,
#             1815 CPU s, 16 min 39 s (12 min 58 s when last timed on a quieter machine)
#   tests:    a unity build, 117 compiles of 451 files. With GCC at -O1 -g1: 2726 CPU s,
#             19 min 29 s in the last clean run; one compile per file took 5455 CPU s. Side by
#             side on the same part of it (the engine libraries, the traffic and gateway tests
#             and the app model's tests, 72 steps): GCC -O1 -g1 1028 CPU s (peak 1.3 GB),
#             clang -O1 -g1 755, clang -O0 -g1 463 (peak 0.7 GB), so it builds with clang at
#             -O0. The 276 tests of that part ran on 155 CPU s (GCC -O1) against 148 (clang
#             -O0): unoptimised sanitized code is not what their time goes to. Its links, each
#             with the listing of its tests that follows it, take under a minute
#   run:      1055 tests, each a program run of its own: 4 min 40 s, 502 CPU s. Before the test
#             programs were linked at a fixed address (cmake/Sanitizers.cmake) 7 min 15 s,
#             793 CPU s: an app test program applied a million relocations at each start. The
#             run keeps both cores busy: two tests per core took 7 min 1 s against 7 min 15 s
#   tsan:     a unity build, 53 compiles, 726 CPU s, 6 min 22 s with GCC at -O1 -g1 (one
#             compile per file: 218 compiles, 10 min 17 s). Side by side with clang at -O0 -g1:
#             817 CPU s against 574 (peak 1.1 GB against 0.55 GB), its 42 tests 34 CPU s
#             against 29; it builds with clang at -O0
#   fuzz:     a unity build of the engine libraries it links, 36 compiles, 331 CPU s, 2 min 47 s
#             (one compile per file: 119 compiles, twice the CPU: 789 s against 400 side by side
#             at -j3); the runs 9 rounds of 10 s, 1.5 min
# Last whole run from a clean clone on 2 cores, the other cores nearly idle: 25 min 11 s (37 min
# 16 s before the sanitized builds moved to clang at -O0); setup 4 s, release 4 min 47 s, test
# build 9 min 34 s, tests 3 min 15 s, tsan 3 min 37 s, fuzz 3 min 54 s. An earlier run, with the
# other cores busy and tsan still built by GCC, took 32 min 36 s: release 7 min 18 s (750 CPU s),
# test build 11 min 17 s (1272 CPU s), tests 3 min 50 s (388 CPU s), tsan 5 min 51 s (647 CPU s;
# 3 min 23 s and 381 CPU s with clang at -O0, timed alone right after), fuzz 4 min 16 s on that
# busy machine. Batches of sixteen files took 15 to 25 % less CPU than eight for the libraries
# whose number of batches halved (their compilers peaked at 618 MB against 578 MB; the test
# build's largest process at 1.4 GB), but put more files with clashing file-local names
# together; the batches stay at eight. Most of a test file's CPU is the
# templates of the third-party headers it uses (GoogleTest, Asio, JSON, Qt), instantiated and
# compiled again in every file; a batch does that once. Precompiled headers do not: eight traffic
# test files took 146 CPU s one by one, 179 with those headers precompiled (loading the 190 MB
# image costs each file seconds) and 64 as one batch.
# Any sanitizer finding ends its program (-fno-sanitize-recover=all, halt_on_error) and fails
# the run; a fuzz crash leaves its input under build-fuzz/crashes/ and the log names it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

bash scripts/setup.sh

echo "== layers"
bash scripts/check-layers.sh

echo "== release build (programs)"
# Only what scripts/run.sh and scripts/run-daemon.sh start; scripts/bench.sh builds the benchmarks
# in this same folder when it runs.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORLANE_UNITY=ON >/dev/null
programs=(vorlane-extension vorlanectl)
if cmake --build build --target help | grep -q '^vorlane:'; then programs+=(vorlane); fi
cmake --build build -j"$jobs" --target "${programs[@]}"

# The sanitized builds are compiled by clang without optimisation and keep line tables only:
# reports still name file and line. clang compiles this code (Asio, GoogleTest, JSON, Qt) in
# far less time than GCC, and unoptimised in less again, while the tests run no slower (the
# header has the figures).
sanitized_flags="-O0 -g1"

echo "== test build (AddressSanitizer and UBSan)"
# The whole suite runs in one build under both sanitizers: a memory error, a leak at exit or
# undefined behaviour ends the test's program and fails the test. UBSan's vptr check is left out
# (cmake/Sanitizers.cmake says why).
# It compiles as a unity build (cmake/UnityBuild.cmake): each target's files in batches of eight.
cmake -S . -B build-tests -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$sanitized_flags" \
  -DVORLANE_SANITIZE=address -DVORLANE_BENCH=OFF -DVORLANE_UNITY=ON >/dev/null
cmake --build build-tests -j"$jobs"

echo "== tests"
ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="print_stacktrace=1" \
  ctest --test-dir build-tests --output-on-failure -j"$jobs" --timeout 600

echo "== thread sanitizer (tests labelled concurrency)"
cmake -S . -B build-tsan -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$sanitized_flags" \
  -DVORLANE_SANITIZE=thread -DVORLANE_BENCH=OFF -DVORLANE_APP=OFF -DVORLANE_UNITY=ON >/dev/null
cmake --build build-tsan -j"$jobs" --target vorlane_concurrency_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build-tsan --output-on-failure -j"$jobs" -L concurrency --no-tests=error --timeout 600

if ls fuzz/*.cpp >/dev/null 2>&1; then
  echo "== fuzz (bounded runs)"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLANE_FUZZ=ON -DVORLANE_UNITY=ON >/dev/null
  # Only the fuzz targets: the test binaries are not meant for the fuzzer's instrumentation.
  cmake --build build-fuzz -j"$jobs" --target vorlane_fuzz_targets
  # One fuzzer per core; each writes its own log, printed whole once all have ended.
  fuzz_one() {
    local target=$1 name corpus crashes
    name=$(basename "$target")
    corpus="$root/fuzz/corpus/${name#fuzz_}"
    crashes="$root/build-fuzz/crashes/$name"
    mkdir -p "$root/build-fuzz/corpus-$name" "$crashes"
    local status=0
    "$target" -max_total_time="${VORLANE_FUZZ_SECONDS:-10}" -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$crashes/" "$root/build-fuzz/corpus-$name" $( [ -d "$corpus" ] && echo "$corpus" ) \
      > "$root/build-fuzz/logs/$name.log" 2>&1 || status=$?
    echo "$status" > "$root/build-fuzz/logs/$name.status"
  }
  rm -rf build-fuzz/logs && mkdir -p build-fuzz/logs
  for target in build-fuzz/fuzz/fuzz_*; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    fuzz_one "$target" &
  done
  wait
  failed=0
  for target in build-fuzz/fuzz/fuzz_*; do
    name=$(basename "$target")
    echo "-- $name"
    cat "build-fuzz/logs/$name.log"
    if [ "$(cat "build-fuzz/logs/$name.status")" != 0 ]; then
      failed=1
      echo "fuzz: $name failed; the inputs it wrote are in $root/build-fuzz/crashes/$name:"
      find "$root/build-fuzz/crashes/$name" -type f -printf "  reproduce: $target %p\n"
    fi
  done
  test "$failed" -eq 0
fi
echo "== all tests passed"

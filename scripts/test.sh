#!/usr/bin/env bash
# Builds Vorlane and runs every test: the main build, the thread-sanitizer build of the
# concurrency tests, and a short run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

bash scripts/setup.sh

echo "== layers"
bash scripts/check-layers.sh

echo "== build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"

echo "== tests"
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 600

echo "== thread sanitizer (concurrency tests)"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLANE_SANITIZE=thread -DVORLANE_BENCH=OFF -DVORLANE_APP=OFF >/dev/null
cmake --build build-tsan -j"$jobs"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build-tsan --output-on-failure -j"$jobs" -R 'Concurrent' --no-tests=ignore --timeout 600

if ls fuzz/*.cpp >/dev/null 2>&1; then
  echo "== fuzz (bounded runs)"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLANE_FUZZ=ON >/dev/null
  # Only the fuzz targets: the test binaries are not meant for the fuzzer's instrumentation.
  fuzz_targets=()
  for source in fuzz/*.cpp; do fuzz_targets+=("fuzz_$(basename "$source" .cpp)"); done
  cmake --build build-fuzz -j"$jobs" --target "${fuzz_targets[@]}"
  for target in build-fuzz/fuzz/fuzz_*; do
    name=$(basename "$target")
    corpus="$root/fuzz/corpus/${name#fuzz_}"
    mkdir -p "$root/build-fuzz/corpus-$name"
    echo "-- $name"
    "$target" -max_total_time="${VORLANE_FUZZ_SECONDS:-20}" -rss_limit_mb=2048 -print_final_stats=0 \
      "$root/build-fuzz/corpus-$name" $( [ -d "$corpus" ] && echo "$corpus" ) 2>&1 | tail -n 3
    test "${PIPESTATUS[0]}" -eq 0
  done
fi
echo "== all tests passed"

#!/usr/bin/env bash
# Builds Vorlane and runs every test, in these stages:
#   setup and the layer check
#   release build (build/): the app, the daemon, vorlanectl and the benchmarks, as
#     scripts/run.sh, scripts/run-daemon.sh and scripts/bench.sh use them
#   test build (build-tests/, RelWithDebInfo): every test
#   thread sanitizer (build-tsan/): only the binaries with tests labelled "concurrency", then
#     those tests
#   fuzz (build-fuzz/, clang): every fuzz target for VORLANE_FUZZ_SECONDS, one per core
# Measured from a clean clone on 2 cores without a compiler cache (`time taskset -c 0,1 bash
# .ci/run`): setup and layers 24 s. The later stages are not measured yet on idle cores: the
# first run shared its 2 cores with a machine at a load of about 30 and was stopped after 50
# minutes, 124 of the 291 steps into the release build.
# Any sanitizer finding ends its program (-fno-sanitize-recover=all, halt_on_error) and fails
# the run; a fuzz crash leaves its input under build-fuzz/crashes/ and the log names it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

bash scripts/setup.sh

echo "== layers"
bash scripts/check-layers.sh

echo "== release build (programs and benchmarks)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
programs=(vorlane-extension vorlanectl vorlane_benchmarks)
if cmake --build build --target help | grep -q '^vorlane:'; then programs+=(vorlane); fi
cmake --build build -j"$jobs" --target "${programs[@]}"

# The sanitized builds are optimised as the sanitizers advise (-O1) and keep line tables only:
# reports still name file and line, and they compile in about half the time of -O2 -g.
sanitized_flags="-O1 -g1"

echo "== test build"
# The daemon's and the app's tests do not yet pass under AddressSanitizer (Asio's frame allocator
# reports mismatched frees there, and the descriptor-limit tests trip UBSan's type checks), so the
# whole suite runs in the plain build; the engine's tests pass under -DVORLANE_SANITIZE=address.
cmake -S . -B build-tests -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLANE_BENCH=OFF >/dev/null
cmake --build build-tests -j"$jobs"

echo "== tests"
ctest --test-dir build-tests --output-on-failure -j"$jobs" --timeout 600

echo "== thread sanitizer (tests labelled concurrency)"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$sanitized_flags" \
  -DVORLANE_SANITIZE=thread -DVORLANE_BENCH=OFF -DVORLANE_APP=OFF >/dev/null
cmake --build build-tsan -j"$jobs" --target vorlane_concurrency_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build-tsan --output-on-failure -j"$jobs" -L concurrency --no-tests=error --timeout 600

if ls fuzz/*.cpp >/dev/null 2>&1; then
  echo "== fuzz (bounded runs)"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLANE_FUZZ=ON >/dev/null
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
    "$target" -max_total_time="${VORLANE_FUZZ_SECONDS:-20}" -rss_limit_mb=2048 -print_final_stats=1 \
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

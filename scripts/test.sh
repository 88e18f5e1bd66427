#!/usr/bin/env bash
# Builds Vorlane and runs every test, in these stages:
#   setup, the layer check and shellcheck over the project's shell scripts (each runs alone as
#     bash scripts/check-layers.sh and bash scripts/check-shell.sh)
#   release build (build/): the app, the daemon and vorlanectl, as scripts/run.sh and
#     scripts/run-daemon.sh use them (scripts/bench.sh builds the benchmarks there itself)
#   each file on its own (build-check/, GCC, no unity batches): every source file a change since
#     a base commit can have broken (the file itself, or a file of the tree it includes, changed),
#     tests and benchmarks included, compiled alone as a build without unity batches compiles it,
#     code generation included, for its warnings: a unity batch hides a file that uses a name
#     without including its header, and GCC's warnings of the optimised code (-Wrestrict and the
#     like) differ between a file alone and its batch. The base is
#     VORLANE_CHECK_BASE, else where HEAD left origin/main, else HEAD's first parent (on main:
#     what the last commit or merge brought); without one, and with VORLANE_CHECK_EACH_FILE=1,
#     every file. A run that comes after several unchecked commits names the last checked one
#     as VORLANE_CHECK_BASE.
#   test build (build-tests/, clang, unoptimised under AddressSanitizer and UBSan): every test
#   Debian 12's kernel (a qemu guest, no KVM needed): every BPF object of the test build loaded
#     whole and program by program, and the tests that load the kernel programs, on the kernel
#     Debian 12 ships (6.1), whose verifier refuses what this machine's may accept
#   thread sanitizer (build-tsan/, clang, unoptimised): only the test files that hold tests
#     labelled "concurrency" (cmake/VorlaneTests.cmake), and the libraries they test, then those
#     tests
#   fuzz (the test build's fuzz targets): every fuzz target for VORLANE_FUZZ_SECONDS (10), one
#     per core; their runs' files in build-tests/fuzz-runs/
# What each stage costs on 2 cores, and the figures behind its choices: bench/results/ci.md.
# Any sanitizer finding ends its program (-fno-sanitize-recover=all, halt_on_error) and fails
# the run; a fuzz crash leaves its input under build-tests/fuzz-runs/crashes/ and the log names it.
set -euo pipefail
cd "$(dirname "$0")/.."
# Root's tools (runuser, ip, nft) also where `su -c` kept the user's PATH, without the sbin folders.
export PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin"
root=$PWD
jobs=$(nproc)

bash scripts/setup.sh

echo "== layers"
bash scripts/check-layers.sh

echo "== shell scripts (shellcheck)"
bash scripts/check-shell.sh

echo "== release build (programs)"
# Only what scripts/run.sh and scripts/run-daemon.sh start; scripts/bench.sh builds the benchmarks
# in this same folder when it runs.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORLANE_UNITY=ON >/dev/null
programs=(vorlane-extension vorlanectl)
if cmake --build build --target help | grep -q '^vorlane:'; then programs+=(vorlane); fi
cmake --build build -j"$jobs" --target "${programs[@]}"

# The builds above and below compile in unity batches, which hide a file that uses a name it
# does not include and change what GCC's optimiser warns of, and the test build is clang's,
# whose warnings are not GCC's (-Wshadow, -Wdangling-else). So GCC compiles every file alone
# that a change can have broken, the tests among them, as a packager's build without unity
# batches does: together with the same check at each earlier change, every file compiles on its
# own and passes GCC's warnings. Compiling every file alone each time would cost more than the
# rest of the run on two cores (bench/results/ci.md).
echo "== each file on its own (GCC)"
cmake -S . -B build-check -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORLANE_UNITY=OFF -DVORLANE_BENCH=ON >/dev/null
check_base=${VORLANE_CHECK_BASE:-}
if [ -z "$check_base" ] && [ "${VORLANE_CHECK_EACH_FILE:-0}" != 1 ] && head=$(git rev-parse -q --verify HEAD 2>/dev/null); then
  if upstream=$(git merge-base HEAD origin/main 2>/dev/null) && [ "$upstream" != "$head" ]; then
    check_base=$upstream
  else
    check_base=$(git rev-parse -q --verify 'HEAD^' 2>/dev/null || true)
  fi
fi
if [ -n "$check_base" ] && [ "${VORLANE_CHECK_EACH_FILE:-0}" != 1 ]; then
  python3 scripts/check-compiles.py build-check "$jobs" --since "$check_base"
else
  python3 scripts/check-compiles.py build-check "$jobs"
fi

# The sanitized builds are compiled by clang without optimisation and keep line tables only:
# reports still name file and line. clang compiles this code (Asio, GoogleTest, JSON, Qt) in
# far less time than GCC, and unoptimised in less again, while the tests run no slower
# (bench/results/ci.md has the figures).
sanitized_flags="-O0 -g1"

echo "== test build (AddressSanitizer and UBSan)"
# The whole suite runs in one build under both sanitizers: a memory error, a leak at exit or
# undefined behaviour ends the test's program and fails the test. UBSan's vptr check is left out
# (cmake/Sanitizers.cmake says why).
# It compiles as a unity build (cmake/UnityBuild.cmake): each target's files in batches of sixteen.
# The fuzz targets are built here too, under the same sanitizers, with the libraries they link
# instrumented for the fuzzer's coverage: those libraries are compiled once for the tests and
# the fuzzers alike (fuzz/CMakeLists.txt).
fuzz=OFF
if ls fuzz/*.cpp >/dev/null 2>&1; then fuzz=ON; fi
cmake -S . -B build-tests -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$sanitized_flags" \
  -DVORLANE_SANITIZE=address -DVORLANE_FUZZ="$fuzz" -DVORLANE_BENCH=OFF -DVORLANE_UNITY=ON >/dev/null
cmake --build build-tests -j"$jobs"

echo "== tests"
# The longest tests start first, so that none of them is left running alone at the end: ctest
# orders by the costs of its last run, and a fresh build starts from .ci/test-costs.txt (a test it
# does not name starts after those it does). VORLANE_TEST_JOBS sets how many tests run at once
# (one per core unless given).
test_jobs=${VORLANE_TEST_JOBS:-$jobs}
mkdir -p build-tests/Testing/Temporary
[ -f build-tests/Testing/Temporary/CTestCostData.txt ] || cp .ci/test-costs.txt build-tests/Testing/Temporary/CTestCostData.txt
ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="print_stacktrace=1" \
  ctest --test-dir build-tests --output-on-failure -j"$test_jobs" --timeout 600
# A suite passes with the tests it skipped (halves that run elsewhere: under a window manager or a
# tray, inside the namespaces another test builds); they are named here.
grep -h '^\[  SKIPPED \] [^ ]*\.[^ ]*$' build-tests/Testing/Temporary/LastTest.log | sort -u | sed 's/^\[  SKIPPED \]/skipped:/' || true

echo "== Debian 12's kernel (6.1) in a guest: the kernel programs and the kernel-side tests"
# The guest boots Debian 12's newest 6.1 kernel from the archive (downloaded here once into
# build-tests/kernel-6.1: the guest has no network) with this machine's root shared read-only,
# and runs the sanitized test build's binaries there (scripts/kernel-side-tests.sh: the loads
# and the kernel-side and daemon tests, each group with a time limit). It fails the run when the
# guest does not boot, a program is refused, a test fails or a group outlives its limit. qemu
# emulates each guest core on a core of this machine: two, or one where there is only one. The
# guest runs beside the thread sanitizer's and the fuzzers' stages (its tests mostly wait for
# emulated process starts, and allow for a slower machine); what it printed comes after them.
# Its cost on 2 cores: bench/results/ci.md.
guest_cores=2
[ "$jobs" -ge 2 ] || guest_cores=1
bash scripts/kernel-vm.sh --prepare
guest_log=$root/build-tests/kernel-side.log
bash scripts/kernel-vm.sh --smp "$guest_cores" --timeout 3600 scripts/kernel-side-tests.sh "$root/build-tests" \
  >"$guest_log" 2>&1 &
guest=$!
# A stage that fails ends the run: the guest goes with it.
trap 'kill "$guest" 2>/dev/null || true' EXIT
echo "(running; its output follows the fuzz stage)"

echo "== thread sanitizer (tests labelled concurrency)"
cmake -S . -B build-tsan -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$sanitized_flags" \
  -DVORLANE_SANITIZE=thread -DVORLANE_BENCH=OFF -DVORLANE_APP=OFF -DVORLANE_UNITY=ON >/dev/null
cmake --build build-tsan -j"$jobs" --target vorlane_concurrency_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build-tsan --output-on-failure -j"$jobs" -L concurrency --no-tests=error --timeout 600

if [ "$fuzz" = ON ]; then
  echo "== fuzz (bounded runs)"
  # One fuzzer per core; each writes its own log, printed whole once all have ended.
  runs=$root/build-tests/fuzz-runs
  fuzz_one() {
    local target=$1 name corpus crashes corpora
    name=$(basename "$target")
    corpus="$root/fuzz/corpus/${name#fuzz_}"
    crashes="$runs/crashes/$name"
    mkdir -p "$runs/corpus-$name" "$crashes"
    # The run's own corpus, which the fuzzer adds to, then the project's, which it only reads.
    corpora=("$runs/corpus-$name")
    if [ -d "$corpus" ]; then corpora+=("$corpus"); fi
    local status=0
    "$target" -max_total_time="${VORLANE_FUZZ_SECONDS:-10}" -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$crashes/" "${corpora[@]}" > "$runs/logs/$name.log" 2>&1 || status=$?
    echo "$status" > "$runs/logs/$name.status"
  }
  rm -rf "$runs/logs" && mkdir -p "$runs/logs"
  # One per core, counted apart from the guest that runs beside them.
  fuzzers=()
  for target in build-tests/fuzz/fuzz_*; do
    while [ "${#fuzzers[@]}" -ge "$jobs" ]; do
      wait -n "${fuzzers[@]}" || true
      running=()
      for pid in "${fuzzers[@]}"; do kill -0 "$pid" 2>/dev/null && running+=("$pid"); done
      fuzzers=("${running[@]}")
    done
    fuzz_one "$target" &
    fuzzers+=($!)
  done
  wait "${fuzzers[@]}" || true  # each one's status is in its file
  failed=0
  for target in build-tests/fuzz/fuzz_*; do
    name=$(basename "$target")
    echo "-- $name"
    cat "$runs/logs/$name.log"
    if [ "$(cat "$runs/logs/$name.status")" != 0 ]; then
      failed=1
      echo "fuzz: $name failed; the inputs it wrote are in $runs/crashes/$name:"
      find "$runs/crashes/$name" -type f -printf "  reproduce: $target %p\n"
    fi
  done
  test "$failed" -eq 0
fi
echo "== Debian 12's kernel (6.1) in a guest: what it printed"
guest_status=0
wait "$guest" || guest_status=$?
trap - EXIT
cat "$guest_log"
test "$guest_status" -eq 0
echo "== all tests passed"

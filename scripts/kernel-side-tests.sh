#!/usr/bin/env bash
# The kernel-side checks of a test build, on the running kernel: made to run as the job of
# scripts/kernel-vm.sh, in a guest of Debian 12's own kernel (scripts/test.sh does so).
#   kernel-side-tests.sh BUILD
# BUILD is the sanitized test build (build-tests). As root:
# - every BPF object of the build is loaded whole, as the daemon loads it (bpftool, into a
#   folder of its own in the BPF file system, removed after), and KernelProgramsTest loads each
#   of their programs alone: a refusal names the program and the verifier's last line;
# - the tests that load the kernel programs and watch what they do, by name, one group after
#   the other (an emulated machine starts processes about ten times slower than this one, and
#   two groups at once slowed each other past their waits): the loads, the question filter, the
#   divert, the socket tags and records, the pin folder, the flow source, the roads of a pinned
#   program's sockets, which app each command form and each set-ID program is (the kernel's own
#   reading of arguments and its decision as an interpreter opens its file), the programs kept
#   over a restart, each user's pins, and the daemon's own tests of them: a pinned app's road
#   end to end, the guard while the daemon is away, one daemon per namespace, the divert put
#   back, and two users' rules side by side. Each group has a time limit: a group that outlives
#   it fails the run instead of holding it up.
# Fails when an object or a program is refused, a test fails, a group outlives its limit, or a
# test is skipped (here every test has what it needs, so a skip is a check lost).
set -uo pipefail
build=$(cd "${1:?the test build folder}" && pwd)
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
work=$(mktemp -d /tmp/kernel-side.XXXXXX)
cd "$work" || exit 1
failed=0
echo "kernel $(uname -r)"

# The objects of the product (a test's fixture may be refused on purpose).
for object in "$build"/platform/*.bpf.o; do
  case $object in *Fixture.bpf.o) continue ;; esac
  pins=$(mktemp -d /sys/fs/bpf/kernel_side_XXXXXX)  # no dot: the BPF file system refuses one
  if bpftool prog loadall "$object" "$pins" >"$work/bpftool.log" 2>&1; then
    echo "loaded whole: $(basename "$object")"
  else
    echo "REFUSED: $(basename "$object") does not load whole:"
    grep -v '^libbpf: \(elf\|sec\|map\|CO-RE\|prog .*: relo\)' "$work/bpftool.log" | tail -n 40
    failed=1
  fi
  rm -rf "$pins"
done

# Each group: its time limit in seconds, a test binary and the tests it runs (a gtest filter).
groups=(
  "300 platform/vorlane_platform_tests KernelProgramsTest.*:QuestionFilterTest.*:DivertTest.*:DivertRulesetTest.*:BpfFileSystemTest.*"
  "600 extension/vorlane_extension_tests PinnedSocketTagsTest.*:KernelSocketOwnersTest.*:PinFolderTest.*"
  "400 extension/vorlane_extension_tests LinuxFlowSourceTest.*"
  "600 extension/vorlane_extension_tests PinnedSocketRoadsTest.*"
  "600 extension/vorlane_extension_tests CommandFormsKernelTest.*:CommandFormsPlaceTest.*"
  "600 extension/vorlane_extension_tests PinnedProgramsRestartTest.*:PinnedUsersTest.*"
  "1200 extension/vorlane_extension_tests PinnedDivertTest.*:GuardWhileAwayTest.*"
  "900 extension/vorlane_extension_tests FlowsEndToEndTest.*"
  "900 extension/vorlane_extension_tests OneDaemonTest.*:DivertRepairTest.*:UsersDivertTest.*"
)
for index in "${!groups[@]}"; do
  read -r limit binary filter <<<"${groups[$index]}"
  log="$work/group$index.log"
  echo "-- $binary $filter (at most $limit s)"
  started=$SECONDS
  # Each test's start and end as it goes; the whole output where the group fails.
  timeout -k 10 "$limit" "$build/$binary" --gtest_filter="$filter" 2>&1 | tee "$log" |
    grep --line-buffered -E '^\[ +(RUN|OK|FAILED|SKIPPED) +\]|^\[==========\]'
  status=${PIPESTATUS[0]}
  echo "($((SECONDS - started)) s)"
  if [ "$status" = 124 ] || [ "$status" = 137 ]; then
    failed=1
    echo "FAILED: $binary $filter outlived its $limit s and was stopped; its whole output:"
    cat "$log"
  elif [ "$status" != 0 ]; then
    failed=1
    echo "FAILED: $binary $filter; its whole output:"
    cat "$log"
  fi
  if grep -q '^\[  SKIPPED \]' "$log"; then
    failed=1
    echo "FAILED: a test was skipped here, where every test has what it needs"
  fi
  if ! grep -q '^\[  PASSED  \] [1-9]' "$log"; then
    failed=1
    echo "FAILED: no test of $binary $filter passed"
  fi
done
# A test may leave a file system mounted under the folder it ran in.
cd /
grep -o " ${work}[^ ]*" /proc/mounts | sort -r | while read -r mounted; do umount -l "$mounted"; done
rm -rf "$work"
[ "$failed" = 0 ] && echo "kernel-side checks passed on $(uname -r)"
exit "$failed"

#!/usr/bin/env bash
# What starting programs costs a user with pinned apps while the daemon runs, against the same
# with no daemon at all. The daemon runs as it usually does (kernel programs loaded, an app of
# the user pinned: a copy of a program in an app folder, never run); the programs started are no
# pinned app's, so what they pay is what the kernel programs do at every fork, exec and exit
# (and, where the kernel lets them follow the files programs open, at every open).
#
# Cases, each SECONDS long (1), programs started one after another by bench_exec_loop:
#   binary   /bin/true
#   script   /bin/sh with a one-line script file (a program started through an interpreter on a
#            file: where the kernel cannot place it as the interpreter opens the file, the
#            daemon places it)
# Beside each rate, the CPU time a start took (the parent's and the child's, the kernel's work at
# fork, exec and exit included). Each round runs both arms, their order turning each round, so
# load from elsewhere falls on both alike; the ratios are each round's daemon arm over "none" in
# the same round, the figures medians [min-max] over the rounds.
#
#   sudo bench/unpinned_exec.sh [ROUNDS [SECONDS]]
#   sudo taskset -c 3 bench/unpinned_exec.sh 20 1     the starts on one core: less spread
#
# Needs root and a build with build/extension/vorlane-extension,
# build/tools/vorlanectl and build/bench/bench_exec_loop (BUILD=DIR for another build). The daemon
# runs in a network namespace made here; its kernel programs are pinned in a BPF file system
# mounted here and unpinned when each daemon arm ends.
# Goal: each case at least 0.97 of "none" (the median of the rounds' ratios).
# Figures: bench/results/unpinned_exec.md.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/lib/namespaces.sh
source bench/lib/namespaces.sh
rounds=${1:-10}
seconds=${2:-1}
build=$(realpath "${BUILD:-build}")
engine_version=$(cat "$build/engine-version")
daemon=$build/extension/vorlane-extension
ctl=$build/tools/vorlanectl
loop=$build/bench/bench_exec_loop
bench_needs "$daemon" "$ctl" "$loop"

bench_begin vle
bench_two_namespaces veh0 ven0
bench_bpf_folder
daemon_bpf=$work/bpf/pins
# The daemon runs on the cores the measured programs do not (all of them when the script is not
# placed).
daemon_cores=$(python3 -c 'import os; mine = os.sched_getaffinity(0)
print(",".join(str(c) for c in sorted(os.sched_getaffinity(1) - mine)) or ",".join(str(c) for c in sorted(mine)))')
daemon_prefix=(taskset -c "$daemon_cores")

# An app of this user pinned, which never runs.
mkdir -p "$work/apps/PinnedApp" "$work/state"
chmod 700 "$work/state"
cp "$loop" "$work/apps/PinnedApp/exec_loop"
cat >"$work/state.json" <<JSON
{"profile": {"proxies": [],
  "routes": [
    {"id": "00000000-0000-4000-8000-000000000002", "mode": "direct",
     "application": {"bundlePath": "$work/apps/PinnedApp", "name": "PinnedApp", "mainSigningID": "exec_loop", "signingIDs": ["exec_loop"]}}],
  "sites": []},
 "secrets": {}}
JSON
printf '{"engineVersion": %s}\n' "$engine_version" >"$work/extension.json"
printf 'exit 0\n' >"$work/script.sh"

cases=(binary script)
arms=(none daemon)
: >"$work/rows"
for round in $(seq "$rounds"); do
  for i in "${!arms[@]}"; do
    arm=${arms[$(((i + round) % ${#arms[@]}))]}
    if [ "$arm" = daemon ]; then
      daemon_start "$daemon"
      daemon_settle
    fi
    for case_ in "${cases[@]}"; do
      case $case_ in
        binary) command=(/bin/true) ;;
        script) command=(/bin/sh "$work/script.sh") ;;
      esac
      echo "$round $arm $case_ $(in_host "$loop" "$seconds" "${command[@]}")" >>"$work/rows"
    done
    [ "$arm" != daemon ] || daemon_stop
  done
done

echo "program starts, $rounds rounds of $seconds s a case, arms alternated (load $(cut -d' ' -f1-3 /proc/loadavg))"
python3 - "$work/rows" <<'PY'
import collections, statistics, sys
rows = collections.defaultdict(dict)
for line in open(sys.argv[1]):
    round_, arm, case, rate, cpu = line.split()
    rows[(arm, case)][round_] = (float(rate), float(cpu))
def spread(values, digits):
    return f"{statistics.median(values):.{digits}f} [{min(values):.{digits}f}-{max(values):.{digits}f}]"
print(f"{'case':8} {'arm':7} {'starts/s':>24} {'rate / none':>20} {'CPU µs per start':>26} {'CPU / none':>20}")
for case in ("binary", "script"):
    base = rows[("none", case)]
    for arm in ("none", "daemon"):
        got = rows[(arm, case)]
        common = [r for r in got if r in base and base[r][0] > 0 and base[r][1] > 0]
        rate = spread([got[r][0] / base[r][0] for r in common], 3) if arm != "none" else ""
        cpu = spread([got[r][1] / base[r][1] for r in common], 3) if arm != "none" else ""
        print(f"{case:8} {arm:7} {spread([v[0] for v in got.values()], 0):>24} {rate:>20} "
              f"{spread([v[1] for v in got.values()], 0):>26} {cpu:>20}")
PY
echo "goal: each case's daemon rate / none >= 0.97"

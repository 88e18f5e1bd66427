#!/usr/bin/env bash
# Runs the 5,000-site apply of bench_daemon_control from two builds in turn (arm A, arm B, A,
# B, ...), each pinned to the same cores, and prints each round's median apply in ms with the
# ratio B/A, then the median and range of those ratios and the load before and after.
# usage: bench/daemon_control_arms.sh <bench_daemon_control of arm A> <of arm B> [rounds] [cores]
set -euo pipefail
a=$1
b=$2
rounds=${3:-10}
cores=${4:-4-7}
# The median apply of one run of a program, or "failed" (its error output goes to ours).
median_of() {
  local out
  if out=$(taskset -c "$cores" "$1" --benchmark_filter=ApplyFiveThousandSitesThroughTheDaemon --benchmark_format=json) &&
    python3 -c 'import json,sys; print("%.2f" % json.loads(sys.argv[1])["benchmarks"][0]["p50_ms"])' "$out" 2>/dev/null; then
    return
  fi
  echo failed
}
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
firsts=()
seconds=()
for ((round = 1; round <= rounds; round++)); do
  first=$(median_of "$a")
  second=$(median_of "$b")
  echo "round $round: A $first ms, B $second ms"
  if [[ $first == failed || $second == failed ]]; then
    continue
  fi
  firsts+=("$first")
  seconds+=("$second")
done
python3 -c '
import statistics, sys
n = (len(sys.argv) - 1) // 2
a = [float(x) for x in sys.argv[1:1 + n]]
b = [float(x) for x in sys.argv[1 + n:]]
r = [y / x for x, y in zip(a, b)]
for name, v in (("A", a), ("B", b)):
    print("%s median %.2f ms, range %.2f-%.2f" % (name, statistics.median(v), min(v), max(v)))
print("B/A median %.3f, range %.3f-%.3f over %d rounds" % (statistics.median(r), min(r), max(r), n))' "${firsts[@]}" "${seconds[@]}"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

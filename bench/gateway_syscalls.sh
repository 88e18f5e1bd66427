#!/usr/bin/env bash
# System calls of the browser gateway per tunnel: bench_gateway_syscalls serves, strace counts
# every call of its threads (strace -f -c) while the same program opens N tunnels through it
# from another process, and the total is divided by N. The count includes the owner check, the
# upstream connection and the relay's whole life; the gateway's start and end are left out
# (the tracer attaches after the first tunnel and the count stops before the end).
#
#   bench/gateway_syscalls.sh [N]          BUILD=build-rel by default; needs strace
#
# Measured figures: bench/results/gateway_syscalls.md.
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-1000}
build=$(realpath "${BUILD:-build-rel}")
program=$build/bench/bench_gateway_syscalls
[ -x "$program" ] || { echo "gateway_syscalls.sh: build $program first" >&2; exit 1; }
command -v strace >/dev/null || { echo "gateway_syscalls.sh: needs strace" >&2; exit 1; }

work=$(mktemp -d)
mkfifo "$work/hold"
"$program" <"$work/hold" >"$work/port" &
gateway=$!
exec 7>"$work/hold"
cleanup() {
  exec 7>&- || true
  wait "$gateway" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
port=$(head -1 "$work/port")

"$program" tunnels "$port" "$count" 2 7>&- &
client=$!
sleep 1
strace -f -c -e trace=all -p "$gateway" -o "$work/counts" 2>/dev/null 7>&- &
tracer=$!
wait "$client"
kill -INT "$tracer" 2>/dev/null || true
wait "$tracer" 2>/dev/null || true
sort -k4 -n -r "$work/counts" | awk -v n="$count" '
  $NF == "total" { total = $4 }
  $1 ~ /^[0-9.]+$/ && NF >= 5 && $NF != "total" { calls = $4; printf "%-20s %8.2f\n", $NF, calls / n }
  END { printf "%-20s %8.2f per tunnel\n", "all", total / n }'

#!/usr/bin/env bash
# System calls of the browser gateway per tunnel: bench_gateway_syscalls serves, strace counts
# every call of its threads (strace -f -c) while the same program opens N tunnels through it
# from another process, and the total is divided by N. The count includes the owner check, the
# upstream connection and the relay's whole life; the gateway's start and end are left out
# (the tracer attaches after the first tunnel and the count stops before the end).
#
#   bench/gateway_syscalls.sh [N]          BUILD=build-rel by default; needs strace
#
# Per tunnel (1000 tunnels, gateway in its own process, owner check with the user): 45.3 before
# (65.6 in a run whose descriptor guesses missed), 44.0 after the owner check looked at the
# client's descriptor through a copy of it and asked its user through its process descriptor:
# seven cheap calls (pidfd_getfd, SO_PROTOCOL, getsockname, getpeername, close, the executable's
# link, PIDFD_GET_INFO) in place of a netlink send and receive, two /proc link reads and a
# status read. The floor is 17. A run now and then counts more: the client's descriptor number
# was not among the ones its process used last, and each wrong guess is one more call or two.
# The upstream connection on the client's strand, without a strand and a start coroutine of its
# own (two runs each, alternated, before the owner check's copies): epoll_wait 8.7 to 6.0 per
# tunnel, all calls 46.0-48.4 to 43.8-46.4.
# With the user asked for once instead of per tunnel (as the daemon compares with the users it
# serves) and each connection sent to the listener of the core it came from: 43.72-43.86
# before, 43.36-43.50 after (two runs each): getuid gone, futex 0.27-0.29 to 0.49-0.56.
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

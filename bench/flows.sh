#!/usr/bin/env bash
# Flows through the daemon's Linux flow source, beside the same traffic without the daemon, in
# one run. Two network namespaces made here and removed at the end ("host" with the daemon and
# the client, "net" with the server and microsocks, joined by a veth pair on TEST-NET
# addresses); nothing touches the machine's own namespace. Needs root and a build with
# build/extension/vorlane-extension, build/tools/vorlanectl and build/bench/bench_flow_peer.
#
# Arms (one client program, bench_flow_peer, so every arm measures the same way):
#   direct        no daemon
#   unpinned      the daemon runs, but no rule names the client: its flows never enter the
#                 daemon (only what a rule claims is diverted)
#   relayed       the client's app is pinned to "direct": the provider relays it
#   via proxy     the client's app is pinned to microsocks: the provider relays it through it
#   proxy alone   no daemon; the client speaks SOCKS5 to microsocks itself
# Figures: one stream and 100 streams (Gbit/s, ratio to direct; the proxy arms also to proxy
# alone), new connections (per second, p50/p99 time to the greeting in µs), and the daemon's
# resident memory with 4,096 idle relayed connections.
#
#   sudo bench/flows.sh [SECONDS]
#
# Then, a process per connection (200 runs each, alternated): the first byte of a new process's
# first connection, unpinned and pinned to "direct", beside the same without the daemon (the
# daemon learns a new process from the kernel's record of its socket); and DNS questions for a
# name no rule decides, to dnsmasq on the net side, while a proxied site's names are answered
# with placeholders, beside the same without the daemon (such a question enters the daemon only
# where the kernel cannot pick the questions for claimed names; the daemon's log says so).
# Goals: unpinned stream 1.0 of direct; new process's first byte added under 1 ms at p50; DNS
# for an unpinned name added under 0.5 ms at p50; 4,096 idle relayed connections under 100 MiB.
#
# Then, in STREAM_ROUNDS rounds (3), one stream and 100 streams of three arms, their order
# turned each round: directly, relayed by the daemon (the app pinned to "direct"), and through
# the minimal splice relay on the daemon's own divert (bench_flow_floor --splice: a thread per
# direction splicing through a 1 MiB pipe, the yardstick of bench/gateway_throughput), each
# with the relay's CPU per GiB. Goal: the relayed stream at least level with the splice relay
# (ratio 1.0 or more at the median of the rounds), for one stream and for 100.
#
# With CONNECT_ONLY=1 the stream arms are skipped (new connections and memory only); DAEMON=PATH
# runs another build of the daemon (an older one, to compare in the same session).
#
# Two more arms measure new connections only, through a minimal transparent relay
# (bench_flow_floor) on the daemon's own divert (its nftables table, policy routing and marks):
#   floor relay   threads blocked in accept on one listener, each relaying one connection with
#                 blocking calls; what it adds to direct is what the kernel path costs
#   floor pinned  the same with one listener per core, steered by core, and its threads pinned
#
# Measured figures, and what was learnt from them: bench/results/flows.md.
#
# With TRACE=N, N more relayed connections and then N more proxied ones run with strace attached
# to the daemon, and the daemon's system calls per connection of each are printed (all of them,
# the futex calls among them: each is a thread handing work to another, and the most frequent).
#
# Placement: every process may run on any core the script may use (run it under taskset -c 2-7).
# STAGE_CORES="CLIENT SERVER DAEMON" (three taskset core lists, e.g. "2,3 4,5 6,7") gives the
# client, the server with microsocks, and the daemon cores of their own, the same in every arm.
# For each daemon arm the script prints the daemon's CPU per GiB carried and how many of its
# threads were, on average, runnable but waiting for a core while the streams ran.
#
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/lib/namespaces.sh
source bench/lib/namespaces.sh
seconds=${1:-5}
build=$(realpath "${BUILD:-build}")
# The engine version the build's programs speak, as its configure wrote it.
engine_version=$(cat "$build/engine-version")
daemon=${DAEMON:-$build/extension/vorlane-extension}
ctl=$build/tools/vorlanectl
peer_program=$build/bench/bench_flow_peer
floor_program=$build/bench/bench_flow_floor
bench_needs "$daemon" "$ctl" "$peer_program" "$floor_program"

bench_begin vlb
bench_two_namespaces vbh0 vbn0
# Every arm opens thousands of short connections from the host side; without these its later arms
# would find their local ports still waiting out closed connections of the earlier ones, and pay
# for it in their connect times.
in_host_sysctl() { ip netns exec "$host" sysctl -q "$@"; }
in_host_sysctl -w net.ipv4.ip_local_port_range="1024 65535"
in_host_sysctl -w net.ipv4.tcp_tw_reuse=1
read -r client_cores server_cores daemon_cores _ <<<"${STAGE_CORES:-}"
# "taskset -c LIST", or nothing: a prefix that places a program on its stage's cores.
placed() { [ -z "$1" ] || printf '%s\n' taskset -c "$1"; }
mapfile -t on_client < <(placed "${client_cores:-}")
mapfile -t on_server < <(placed "${server_cores:-}")
mapfile -t on_daemon < <(placed "${daemon_cores:-}")

server_port=5301
proxy_port=1080
bench_start "$work/server.out" ip netns exec "$net" "${on_server[@]}" "$peer_program" serve "$server_port"
bench_start "$work/microsocks.out" ip netns exec "$net" "${on_server[@]}" microsocks -i 198.51.100.2 -p "$proxy_port"
bench_start "$work/dnsmasq.out" ip netns exec "$net" dnsmasq --keep-in-foreground --conf-file=/dev/null --no-resolv \
  --no-hosts --bind-interfaces --listen-address=198.51.100.2 --pid-file --address=/plain.test/198.51.100.2
bench_wait 5 "the server did not start" --show "$work/server.out" says "$work/server.out" ready
bench_wait 5 "microsocks did not start" --show "$work/microsocks.out" listening "$net" tcp "$proxy_port"
bench_wait 5 "dnsmasq did not start" --show "$work/dnsmasq.out" listening "$net" udp 53

# The client as three apps: itself (unpinned), and copies in app folders pinned by path.
mkdir -p "$work/apps/RelayedApp" "$work/apps/ProxiedApp"
cp "$peer_program" "$work/apps/RelayedApp/flow_peer"
cp "$peer_program" "$work/apps/ProxiedApp/flow_peer"
relayed_app=$work/apps/RelayedApp/flow_peer
proxied_app=$work/apps/ProxiedApp/flow_peer
cat >"$work/state.json" <<JSON
{"profile": {
  "proxies": [{"id": "00000000-0000-4000-8000-000000000001", "name": "microsocks", "host": "198.51.100.2",
               "port": $proxy_port, "username": "", "kind": "socks5"}],
  "routes": [
    {"id": "00000000-0000-4000-8000-000000000002", "mode": "direct",
     "application": {"bundlePath": "$work/apps/RelayedApp", "name": "RelayedApp", "mainSigningID": "flow_peer", "signingIDs": ["flow_peer"]}},
    {"id": "00000000-0000-4000-8000-000000000003", "mode": "proxy", "proxyID": "00000000-0000-4000-8000-000000000001",
     "application": {"bundlePath": "$work/apps/ProxiedApp", "name": "ProxiedApp", "mainSigningID": "flow_peer", "signingIDs": ["flow_peer"]}}],
  "sites": [{"id": "00000000-0000-4000-8000-000000000004", "domain": "claimed.test", "mode": "proxy",
             "proxyID": "00000000-0000-4000-8000-000000000001"}]},
 "secrets": {}}
JSON
printf '{"engineVersion": %s}\n' "$engine_version" >"$work/extension.json"

daemon_prefix=("${on_daemon[@]}")
start_daemon() { daemon_start "$daemon"; }
stop_daemon() { daemon_stop; }

target=(198.51.100.2 "$server_port")
socks=(--socks5 "198.51.100.2:$proxy_port")
relayed_route=00000000-0000-4000-8000-000000000002
proxied_route=00000000-0000-4000-8000-000000000003
# Connections the provider opened and bytes it counted on a route, from the daemon's status
# ("0 0" without a daemon).
route_counts() {
  [ -n "$daemon_pid" ] || { echo "0 0"; return; }
  in_host "$ctl" --socket "$work/engine.sock" status --json | python3 -c '
import json, sys
route = sys.argv[1]
status = json.load(sys.stdin)
status = status.get("status", status)
minutes = [m for a in status.get("activity") or [] if a["id"] == route for m in a["minutes"]]
print(sum(m["opened"] for m in minutes), sum(m["bytes"] for m in minutes))' "$1"
}
# Connections the server saw since the last look, from the client's address and from the
# proxy's (the server shares its address with microsocks).
server_sources() {
  in_host "$peer_program" tally 198.51.100.2 "$server_port" |
    awk '$1 == "198.51.100.1" {h = $2} $1 == "198.51.100.2" {p = $2} END {print h + 0, p + 0}'
}
# The CPU seconds and the seconds spent waiting for a core of all the daemon's threads
# ("0 0" without a daemon).
daemon_times() {
  [ -n "$daemon_pid" ] || { echo "0 0"; return; }
  cat "/proc/$daemon_pid/task/"*/schedstat 2>/dev/null | awk '{r += $1; w += $2} END {printf "%.3f %.3f\n", r / 1e9, w / 1e9}'
}
# One stream run: Gbit/s, then the daemon's CPU seconds per GiB and its threads waiting for a
# core on average.
streams() {  # program, streams, extra arguments
  local program=$1 count=$2
  shift 2
  local cpu0 wait0 cpu1 wait1 rate
  read -r cpu0 wait0 <<<"$(daemon_times)"
  rate=$(in_host "${on_client[@]}" "$program" stream "$@" "${target[@]}" "$seconds" "$count")
  read -r cpu1 wait1 <<<"$(daemon_times)"
  awk -v rate="$rate" -v s="$seconds" -v c="$cpu0" -v C="$cpu1" -v w="$wait0" -v W="$wait1" \
    'BEGIN { gib = rate * s / 8 * 1e9 / 1073741824; printf "%s %.2f %.1f\n", rate, (gib > 0 ? (C - c) / gib : 0), (W - w) / s }'
}
declare -A one many conn seen one_daemon many_daemon
measure() {  # name, program, extra arguments before the target
  local name=$1 program=$2
  shift 2
  server_sources >/dev/null
  read -r relayed_before _ <<<"$(route_counts $relayed_route)"
  read -r proxied_before _ <<<"$(route_counts $proxied_route)"
  if [ -z "${CONNECT_ONLY:-}" ]; then
    read -r "one[$name]" "one_daemon[$name]" <<<"$(streams "$program" 1 "$@")"
    read -r "many[$name]" "many_daemon[$name]" <<<"$(streams "$program" 100 "$@")"
  else
    one[$name]=- many[$name]=- one_daemon[$name]="- -" many_daemon[$name]="- -"
  fi
  conn[$name]=$(in_host "${on_client[@]}" "$program" connect "$@" "${target[@]}" 2000)
  read -r relayed_after _ <<<"$(route_counts $relayed_route)"
  read -r proxied_after _ <<<"$(route_counts $proxied_route)"
  seen[$name]="$(server_sources) $((relayed_after - relayed_before)) $((proxied_after - proxied_before))"
}

measure direct "$peer_program"

# A new process for each connection: its time to the greeting, in µs, one line per run.
first_bytes() {  # program, runs, file
  for _ in $(seq "$2"); do
    in_host "${on_client[@]}" "$1" connect "${target[@]}" 1 | awk '{print $2}'
  done >>"$3"
}
# DNS questions for a name no rule decides, each from a socket of its own: µs per answer.
dns_times() {  # runs, file
  in_host python3 - "$1" >>"$2" <<'PY'
import os, socket, struct, sys, time
query = lambda ident: struct.pack(">HHHHHH", ident, 0x0100, 1, 0, 0, 0) + b"\x05plain\x04test\x00" + struct.pack(">HH", 1, 1)
for i in range(int(sys.argv[1])):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(2)
    start = time.perf_counter_ns()
    s.sendto(query(i & 0xFFFF), ("198.51.100.2", 53))
    try:
        s.recv(512)
        print((time.perf_counter_ns() - start) // 1000)
    except socket.timeout:
        pass
    s.close()
PY
}
median() { sort -n "$1" | awk '{v[NR] = $1} END {if (NR) print v[int((NR + 1) / 2)]; else print 0}'; }
runs=${PROCESS_RUNS:-200}
: >"$work/new.direct"; : >"$work/new.unpinned"; : >"$work/new.relayed"; : >"$work/dns.direct"; : >"$work/dns.daemon"
# Alternated in rounds, the daemon started and stopped between, so drift hits every arm alike.
for round in 1 2 3 4; do
  first_bytes "$peer_program" $((runs / 4)) "$work/new.direct"
  dns_times $((runs / 2)) "$work/dns.direct"
  start_daemon
  first_bytes "$peer_program" $((runs / 4)) "$work/new.unpinned"
  first_bytes "$relayed_app" $((runs / 4)) "$work/new.relayed"
  dns_times $((runs / 2)) "$work/dns.daemon"
  stop_daemon
done
# A relay's CPU seconds so far, its exited threads included ("0" without a relay).
relay_cpu() {
  [ -n "$1" ] || { echo 0; return; }
  awk '{printf "%.2f\n", ($14 + $15) / 100}' "/proc/$1/stat"
}
# One stream run through a relay: "Gbit/s CPU-s/GiB".
relay_streams() {  # relay pid (or empty), program, streams
  local cpu0 cpu1 rate
  cpu0=$(relay_cpu "$1")
  rate=$(in_host "${on_client[@]}" "$2" stream "${target[@]}" "$seconds" "$3")
  cpu1=$(relay_cpu "$1")
  awk -v rate="$rate" -v s="$seconds" -v c="$cpu0" -v C="$cpu1" \
    'BEGIN { gib = rate * s / 8 * 1e9 / 1073741824; printf "%s %.2f\n", rate, (gib > 0 ? (C - c) / gib : 0) }'
}
start_floor() {  # arguments of the floor program; sets floor_pid
  bench_start "$work/floor.out" ip netns exec "$host" "${on_daemon[@]}" "$floor_program" "$@"
  floor_pid=$started
  bench_wait 10 "the floor relay did not start" --show "$work/floor.out" says "$work/floor.out" ready
}
stop_floor() { bench_stop "$floor_pid"; }
: >"$work/rounds"
stream_arm() {  # arm
  local pid="" program=$peer_program one_line many_line
  case $1 in
    splice) start_floor --splice; pid=$floor_pid ;;
    relayed) start_daemon; pid=$daemon_pid; program=$relayed_app ;;
  esac
  one_line=$(relay_streams "$pid" "$program" 1)
  many_line=$(relay_streams "$pid" "$program" 100)
  case $1 in
    splice) stop_floor ;;
    relayed) stop_daemon ;;
  esac
  echo "$round $1 $one_line $many_line" >>"$work/rounds"
}
stream_rounds=${STREAM_ROUNDS:-3}
if [ -z "${CONNECT_ONLY:-}" ]; then
  for round in $(seq "$stream_rounds"); do
    case $((round % 3)) in
      1) order="direct relayed splice" ;;
      2) order="splice direct relayed" ;;
      *) order="relayed splice direct" ;;
    esac
    for arm in $order; do stream_arm "$arm"; done
  done
fi

measure "proxy alone" "$peer_program" "${socks[@]}"
# The floors: the daemon's divert with a minimal relay behind it (new connections only), its
# threads waiting on one listener, or pinned to the cores with one listener each.
floor() {  # name, arguments of the floor program
  local name=$1
  shift
  start_floor "$@"
  server_sources >/dev/null
  one[$name]=- many[$name]=-
  conn[$name]=$(in_host "${on_client[@]}" "$peer_program" connect "${target[@]}" 2000)
  seen[$name]="$(server_sources) 0 0"
  stop_floor
}
floor "floor relay"
floor "floor pinned" --per-core
start_daemon
measure unpinned "$peer_program"
measure relayed "$relayed_app"
measure "via proxy" "$proxied_app"

syscalls=""
# Whether every thread of the daemon is traced by TRACER.
all_traced() {  # tracer's pid
  ! grep -L "^TracerPid:[[:space:]]*$1\$" /proc/"$daemon_pid"/task/*/status 2>/dev/null | grep -q .
}
# The daemon's system calls per connection of one app: all of them, the futex calls among them
# (each is a thread handing work to another), and the most frequent ones.
trace_connections() {  # app, label
  strace -f -c -q -p "$daemon_pid" -o "$work/strace.txt" &
  local strace_pid=$!
  bench_wait 10 "strace did not attach to the daemon" all_traced "$strace_pid"
  in_host "$1" connect "${target[@]}" "$TRACE" >/dev/null
  kill -INT "$strace_pid"
  wait "$strace_pid" 2>/dev/null || true
  awk -v n="$TRACE" -v label="$2" '$NF == "total" {t = $4} $NF == "futex" {f = $4}
    END {printf "%.1f system calls per %s connection, %.1f of them futex", t / n, label, f / n}' "$work/strace.txt"
  echo
  awk -v n="$TRACE" '$1 ~ /^[0-9.]+$/ && NF >= 5 && $NF != "total" {printf "%s %.1f\n", $NF, $4 / n}' \
    "$work/strace.txt" | sort -k2 -rn | head -12 | tr '\n' ' '
  echo
}
if [ -n "${TRACE:-}" ]; then
  syscalls=$(trace_connections "$relayed_app" relayed)
  syscalls+=$'\n'$(trace_connections "$proxied_app" proxied)
fi

# Memory: 4,096 idle connections relayed by the provider.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
rss_before=$(awk '/VmRSS/ {print $2}' "/proc/$daemon_pid/status")
read -r opened_before _ <<<"$(route_counts $relayed_route)"
# The daemon has booked every held connection on the route.
all_booked() {
  local opened
  read -r opened _ <<<"$(route_counts $relayed_route)"
  [ $((opened - opened_before)) -ge 4096 ]
}
bench_start "$work/hold.out" ip netns exec "$host" "${on_client[@]}" "$relayed_app" hold "${target[@]}" 4096 6
hold_pid=$started
bench_wait 30 "the 4,096 connections were not all held" --show "$work/hold.out" says "$work/hold.out" held
bench_wait 5 "the daemon did not book the 4,096 held connections" all_booked
rss_held=$(awk '/VmRSS/ {print $2}' "/proc/$daemon_pid/status")
wait "$hold_pid" || true
stop_daemon
leftover=$(in_host nft list tables | grep -c vorlane || true)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
printf "%-12s %10s %7s %10s %7s %9s %8s %8s\n" arm "1 stream" ratio "100 strm" ratio "conn/s" "p50 us" "p99 us"
for arm in direct "floor relay" "floor pinned" unpinned relayed "via proxy" "proxy alone"; do
  read -r rate p50 p99 <<<"${conn[$arm]}"
  printf "%-12s %10s %7s %10s %7s %9s %8s %8s\n" "$arm" "${one[$arm]}" "$(ratio "${one[$arm]}" "${one[direct]}")" \
    "${many[$arm]}" "$(ratio "${many[$arm]}" "${many[direct]}")" "$rate" "$p50" "$p99"
done
# Each arm's 2,101 connections, as the server and the provider saw them: the direct arms from
# the client's address, the proxy arms from microsocks; only the provider's own arms opened on
# their route.
printf "%-12s %12s %12s %14s %14s\n" arm "from client" "from proxy" "relayed route" "proxied route"
for arm in direct "floor relay" "floor pinned" unpinned relayed "via proxy" "proxy alone"; do
  read -r from_client from_proxy on_relayed on_proxied <<<"${seen[$arm]}"
  printf "%-12s %12s %12s %14s %14s\n" "$arm" "$from_client" "$from_proxy" "$on_relayed" "$on_proxied"
done
# What the daemon spent in the stream arms.
printf "%-12s %16s %16s %16s %16s\n" arm "CPU s/GiB 1" "waiting 1" "CPU s/GiB 100" "waiting 100"
for arm in unpinned relayed "via proxy"; do
  read -r cpu1 wait1 <<<"${one_daemon[$arm]}"
  read -r cpu100 wait100 <<<"${many_daemon[$arm]}"
  printf "%-12s %16s %16s %16s %16s\n" "$arm" "$cpu1" "$wait1" "$cpu100" "$wait100"
done
echo "via proxy / proxy alone: 1 stream $(ratio "${one[via proxy]}" "${one[proxy alone]}")," \
  "100 streams $(ratio "${many[via proxy]}" "${many[proxy alone]}") (goal >= 0.90)"
echo "relayed / direct: 1 stream $(ratio "${one[relayed]}" "${one[direct]}"), 100 streams" \
  "$(ratio "${many[relayed]}" "${many[direct]}") (goal >= 0.85)"
read -r _ direct_p50 _ <<<"${conn[direct]}"
read -r _ relayed_p50 _ <<<"${conn[relayed]}"
read -r _ back_p50 _ <<<"${conn[unpinned]}"
read -r _ proxied_p50 _ <<<"${conn[via proxy]}"
read -r _ alone_p50 _ <<<"${conn[proxy alone]}"
read -r _ floor_p50 _ <<<"${conn[floor relay]}"
read -r _ pinned_p50 _ <<<"${conn[floor pinned]}"
echo "added time to first byte at p50: relayed $((relayed_p50 - direct_p50)) us, unpinned $((back_p50 - direct_p50)) us," \
  "floor relay $((floor_p50 - direct_p50)) us, floor pinned $((pinned_p50 - direct_p50)) us, via proxy $((proxied_p50 - alone_p50)) us beside proxy alone (goal < 200)"
echo "daemon resident memory: $((rss_before / 1024)) MiB idle, $((rss_held / 1024)) MiB with 4,096 relayed idle connections (goal < 100 MiB)"
echo "divert tables left after the daemon stopped: $leftover"
new_direct=$(median "$work/new.direct")
echo "new process, first byte at p50: direct $new_direct us, unpinned $(median "$work/new.unpinned") us" \
  "(added $(($(median "$work/new.unpinned") - new_direct))), pinned direct-mode $(median "$work/new.relayed") us" \
  "(added $(($(median "$work/new.relayed") - new_direct)); goal < 1000), $(wc -l <"$work/new.direct") runs an arm"
echo "DNS for an unpinned name at p50: without the daemon $(median "$work/dns.direct") us, through it" \
  "$(median "$work/dns.daemon") us (added $(($(median "$work/dns.daemon") - $(median "$work/dns.direct"))); goal < 500)," \
  "$(wc -l <"$work/dns.daemon") answers of $((runs * 2))"
if [ -s "$work/rounds" ]; then
  # Median [min-max] of a column of one arm's rounds.
  spread() {  # arm, column
    awk -v arm="$1" -v c="$2" '$2 == arm {print $c}' "$work/rounds" | sort -g |
      awk '{v[NR] = $1} END {if (NR) printf "%s [%s-%s]", v[int((NR + 1) / 2)], v[1], v[NR]}'
  }
  echo "streams in $stream_rounds rounds, arms alternated: Gbit/s median [range], the relay's CPU s/GiB"
  printf "%-8s %26s %18s %26s %18s\n" arm "1 stream" "CPU s/GiB" "100 streams" "CPU s/GiB"
  for arm in direct splice relayed; do
    printf "%-8s %26s %18s %26s %18s\n" "$arm" "$(spread "$arm" 3)" "$(spread "$arm" 4)" "$(spread "$arm" 5)" "$(spread "$arm" 6)"
  done
  # Each round's ratio of the relayed stream to the splice relay's.
  ratios() {  # column
    awk -v c="$1" '$2 == "relayed" {r[$1] = $c} $2 == "splice" {s[$1] = $c}
      END {for (k in r) if (s[k] > 0) print r[k] / s[k]}' "$work/rounds" | sort -g |
      awk '{v[NR] = $1; t = t sprintf(" %.2f", $1)} END {if (NR) printf "median %.2f (rounds:%s)", v[int((NR + 1) / 2)], t}'
  }
  echo "relayed / splice relay: 1 stream $(ratios 3), 100 streams $(ratios 5) (goal >= 1.0)"
fi
[ -z "$syscalls" ] || printf 'daemon (TRACE=%s):\n%s\n' "$TRACE" "$syscalls"

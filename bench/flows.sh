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
# What a new connection costs here (8-core virtual machine shared with other jobs, load average
# 6-12; ten runs of 2,000 connections each, three daemon builds alternated): directly 46-82 µs to
# the greeting at p50. Added at p50, the floor relay 118-520 µs (median of the runs about 260),
# the daemon handing back 166-460 (about 300) and relaying 195-730 (about 290). Within one run
# the floor and the daemon's arms swing together by hundreds of µs, so a change of a few system
# calls on a connection's path is below what these runs resolve (the builds before and after the
# last such change, alternated in 8 rounds of relayed connections: p50 medians 366 and 355 µs).
# The kernel path alone (TPROXY, the second routing, the extra hop and the relay's wakes) is
# above the 200 µs goal on this machine, and the daemon's arms sit at or near the floor. In this
# guest a system call costs about 1.1 µs (getpid, or an epoll_wait that finds nothing) and each
# wake of a sleeping thread tens of µs. System calls on the daemon's flow threads (strace, 40
# connections, steady state; the search of a new app's owner runs elsewhere): about 41 per
# relayed connection and 33 per handed-back one (47.5 and 36.7 before the SOCKS5 connection ran
# inline in the relay and the changes below), none of them futex (no thread hands a flow to
# another). From the accept to the app's first byte sent upstream a relayed connection makes 20,
# with no turn of the event loop: the accept, its registration, the original destination, the
# owner (sock_diag's request and answer, one readlinkat), the switch to nonblocking, the upstream
# socket, its registration and mark, the connect, keep-alive and no-delay (five, set once the
# connect has begun: while the handshake is under way on a real network, though on this veth it
# completes within the connect), the connect's outcome (one TCP_INFO), the second descriptor kept
# to reset the app on a failure, and two splices. Before it made 22 there (the outcome took a
# poll and an error query, and a getpid came with each session's random identifier), and before
# the SOCKS5 connection ran inline three or four turns of the event loop lay between the connect
# and the first byte, in which other connections' ends ran first. A handed-back connection
# makes 15 on that path (19 and a turn of the event loop before: its connect now ends without
# waiting for the loop when the kernel completed it at once).
# Pinning the flow threads to cores with listeners steered by core takes about 50 µs off the
# floor (floor pinned); in the daemon it took 80-120 µs off at p50 in runs at load 7 but nothing
# at load 15-29, and it puts a burst of connections from one core on one flow thread (100 relayed
# streams fell to 0.02 of direct in one run), so the daemon's flow threads are not pinned.
#
# Through microsocks (via proxy beside proxy alone): where the daemon's time goes on one proxied
# connection (CLOCK_MONOTONIC marks in a build made for it, medians of 300 at load about 10; all
# on the connection's one flow thread, no thread hands it to another): accepted to decided 39 µs,
# to the relay task running 12, to the proxy socket made 11, its options 16, the TCP connect to
# microsocks 58, back in the relay 6, the greeting written 19, microsocks' method reply 73 (244
# in a busier stretch), the CONNECT written 16, its reply 81 (microsocks connects to the server
# meanwhile), to the relay started 4: 418 from accept to relay, for a first byte at 655. The
# SOCKS5 exchange takes its two round trips and no more; a write through the veth runs the
# receiving side within the call (about 15 µs). Each request and the first read of its reply are
# one step of the connection, and a CONNECT reply one read: per proxied connection
# 65.8-70.7 system calls before, 61.3-63.0 after (epoll_wait 13.4-14.2 to 9.6-10.5, recvfrom
# 4.3-4.6 to 2.6-3.0; 200 traced per run). Added to proxy alone at p50, six runs each alternating
# the two builds (CONNECT_ONLY, load 3-10): before 394-800 µs (median 738), after 432-741
# (median 724), the relayed arm of the same runs adding 245-485: the change is below what these
# runs resolve. microsocks starts a thread per connection, and under load its first reply
# alternates, in stretches of hundreds of connections, between about 0.1 and 3 ms (a client of
# its own sees the same), so the two proxy arms' p50 swing by milliseconds at load 15 and more.
# The SOCKS5 connection then moved onto the flow thread's own loop, without a strand and a start
# coroutine of its own: its steps run inline in the relay's coroutine. Per proxied connection
# (200 traced per run, builds alternated) epoll_wait 9.5 before, 5.8-5.9 after, and 7.2-8.5
# system calls more than a relayed connection where there were 8.0 (the totals, 62.0 and
# 66.8-67.2, differ by the owner scans of each run). A handshake reply that is there when its
# request is out (three in four under strace -tt, about half under strace -c) is then taken by
# one recv without a wait: epoll_wait 4.8-5.4, epoll_ctl 6.1 to 6.9-7.3 (a reply not yet there
# re-arms its socket for the wait), 8.1-8.5 more than relayed. Added to proxy alone at p50, six
# runs each alternated (CONNECT_ONLY, load 7-10): only runs with microsocks' fast first reply in
# both proxy arms say anything, one before (312 µs) and two after (268, 418).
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
# What limits a stream here (8-core virtual machine shared with other jobs, load average 6-11,
# three rounds without STAGE_CORES): one stream directly 16.9-19.5 Gbit/s, handed back
# 0.68-0.86 of that and relayed 0.64-0.88. The daemon splices both ways: per MiB relayed about
# 8.6 splice calls, 1.6 epoll_wait and no read, write or allocation in the process; each splice
# moves about 120 KB, so the relay finds its queue nearly empty and waits for the sender, not
# the other way round. What a relayed stream costs is the second TCP connection in the kernel:
# 0.46-0.53 s of the daemon's CPU per GiB, which brings the whole transfer from 0.66-0.72 s per
# GiB (client and server) to 1.07-1.23; in a profile of the daemon the splice calls take about
# a tenth of its samples and nftables about one hundredth, the rest is TCP sending, receiving
# and acknowledging. With 100 streams (direct 45 Gbit/s; handed back 0.26-0.41, relayed
# 0.21-0.29) the client's 100 writing threads outnumber the daemon's flow threads on the same
# cores: 2.4-4.6 of them wait for a core at any time, and the daemon's CPU per GiB rises to
# 0.78-1.31 as each splice moves less. Through microsocks one stream keeps 0.93-0.96 of
# microsocks alone; with 100 streams (0.07-0.85 of it, varying from run to run) the daemon's
# connections to microsocks are held back by its receive window nearly all the time (ss -tmi:
# rwnd_limited 98%, windows of a few KiB), so each splice moves about 6.6 KB and the daemon's CPU
# per GiB is several times a relayed stream's.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-5}
build=$(realpath "${BUILD:-build}")
daemon=${DAEMON:-$build/extension/vorlane-extension}
ctl=$build/tools/vorlanectl
peer_program=$build/bench/bench_flow_peer
floor_program=$build/bench/bench_flow_floor
for program in "$daemon" "$ctl" "$peer_program" "$floor_program"; do
  [ -x "$program" ] || { echo "flows.sh: build $program first" >&2; exit 1; }
done
[ "$(id -u)" -eq 0 ] || { echo "flows.sh: needs root (network namespaces)" >&2; exit 1; }

tag="vlb$$"
host="$tag-host"
net="$tag-net"
work=$(mktemp -d)
pids=()
daemon_pid=""
cleanup() {
  for pid in "${pids[@]}" $daemon_pid; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}" $daemon_pid; do wait "$pid" 2>/dev/null || true; done
  ip netns delete "$host" 2>/dev/null || true
  ip netns delete "$net" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$host"
ip netns add "$net"
ip -n "$host" link add vbh0 type veth peer name vbn0 netns "$net"
ip -n "$host" addr add 198.51.100.1/24 dev vbh0
ip -n "$net" addr add 198.51.100.2/24 dev vbn0
for pair in "$host vbh0" "$net vbn0"; do
  set -- $pair
  ip -n "$1" link set lo up
  ip -n "$1" link set "$2" up
done
ip -n "$host" route add default via 198.51.100.2
# Every arm opens thousands of short connections from the host side; without these its later arms
# would find their local ports still waiting out closed connections of the earlier ones, and pay
# for it in their connect times.
in_host_sysctl() { ip netns exec "$host" sysctl -q "$@"; }
in_host_sysctl -w net.ipv4.ip_local_port_range="1024 65535"
in_host_sysctl -w net.ipv4.tcp_tw_reuse=1
in_host() { ip netns exec "$host" "$@"; }
in_net() { ip netns exec "$net" "$@"; }
read -r client_cores server_cores daemon_cores _ <<<"${STAGE_CORES:-}"
# "taskset -c LIST", or nothing: a prefix that places a program on its stage's cores.
placed() { [ -z "$1" ] || printf '%s\n' taskset -c "$1"; }
mapfile -t on_client < <(placed "${client_cores:-}")
mapfile -t on_server < <(placed "${server_cores:-}")
mapfile -t on_daemon < <(placed "${daemon_cores:-}")

server_port=5301
proxy_port=1080
# Started straight (not through a shell function) so that $! is the program itself.
ip netns exec "$net" "${on_server[@]}" "$peer_program" serve "$server_port" >"$work/server.out" &
pids+=($!)
ip netns exec "$net" "${on_server[@]}" microsocks -i 198.51.100.2 -p "$proxy_port" >/dev/null 2>&1 &
pids+=($!)
ip netns exec "$net" dnsmasq --keep-in-foreground --conf-file=/dev/null --no-resolv --no-hosts --bind-interfaces \
  --listen-address=198.51.100.2 --pid-file --address=/plain.test/198.51.100.2 >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q ready "$work/server.out" 2>/dev/null && break; sleep 0.05; done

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
echo '{"engineVersion": 10}' >"$work/extension.json"

start_daemon() {
  ip netns exec "$host" "${on_daemon[@]}" "$daemon" --state-dir "$work/state" --config "$work/extension.json" --socket "$work/engine.sock" \
    --flow-source linux >"$work/daemon.log" 2>&1 &
  daemon_pid=$!
  for _ in $(seq 200); do in_host "$ctl" --socket "$work/engine.sock" status >/dev/null 2>&1 && break; sleep 0.05; done
  in_host "$ctl" --socket "$work/engine.sock" apply "$work/state.json" >/dev/null
}
stop_daemon() {
  kill "$daemon_pid"
  wait "$daemon_pid" 2>/dev/null || true
  daemon_pid=""
  # Routing turned off: the guard a stopped daemon leaves (pinned apps stay offline) goes too.
  in_host "$daemon" --remove-divert >/dev/null 2>&1 || true
}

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
  ip netns exec "$host" "${on_daemon[@]}" "$floor_program" "$@" >"$work/floor.out" 2>&1 &
  floor_pid=$!
  pids+=("$floor_pid")
  for _ in $(seq 200); do grep -q ready "$work/floor.out" 2>/dev/null && break; sleep 0.05; done
}
stop_floor() {
  kill "$floor_pid"
  wait "$floor_pid" 2>/dev/null || true
}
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
  ip netns exec "$host" "${on_daemon[@]}" "$floor_program" "$@" >"$work/floor.out" 2>&1 &
  local floor_pid=$!
  pids+=("$floor_pid")
  for _ in $(seq 200); do grep -q ready "$work/floor.out" 2>/dev/null && break; sleep 0.05; done
  server_sources >/dev/null
  one[$name]=- many[$name]=-
  conn[$name]=$(in_host "${on_client[@]}" "$peer_program" connect "${target[@]}" 2000)
  seen[$name]="$(server_sources) 0 0"
  kill "$floor_pid"
  wait "$floor_pid" 2>/dev/null || true
}
floor "floor relay"
floor "floor pinned" --per-core
start_daemon
measure unpinned "$peer_program"
measure relayed "$relayed_app"
measure "via proxy" "$proxied_app"

syscalls=""
# The daemon's system calls per connection of one app: all of them, the futex calls among them
# (each is a thread handing work to another), and the most frequent ones.
trace_connections() {  # app, label
  strace -f -c -q -p "$daemon_pid" -o "$work/strace.txt" &
  local strace_pid=$!
  sleep 1  # strace has attached to every thread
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
ip netns exec "$host" "${on_client[@]}" "$relayed_app" hold "${target[@]}" 4096 6 >"$work/hold.out" &
hold_pid=$!
for _ in $(seq 600); do grep -q held "$work/hold.out" 2>/dev/null && break; sleep 0.05; done
sleep 1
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

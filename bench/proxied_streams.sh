#!/usr/bin/env bash
# The daemon's cost of a download relayed through a proxy, beside the same download relayed
# without one, in one run. Two network namespaces made here and removed at the end ("host" with
# the daemon and the client, "net" with the server, microsocks and tinyproxy, joined by a veth
# pair on TEST-NET addresses); nothing touches the machine's own namespace. Needs root, iperf3,
# microsocks, tinyproxy, perf, and a build with build/extension/vorlane-extension,
# build/tools/vorlanectl and build/bench/minimal_relay.
#
# One download at a time (iperf3 -R: the server sends, the client in the host namespace reads),
# by three copies of iperf3 in app folders of their own, each pinned by a rule of the daemon:
#   relayed   pinned to "direct": the provider relays it to the server (the yardstick)
#   socks5    pinned to microsocks
#   http      pinned to tinyproxy (HTTP CONNECT)
#   small     pinned to "direct" like relayed, the server writing 1 KiB at a time (iperf3 -l 1K,
#             Nagle on) as microsocks does: what the daemon pays for the segments such a proxy
#             sends, without the proxy
#   paced     the relayed arm's app and route, the server sending at PACED_RATE (400M, about
#             the proxies' rate here): what the daemon pays for a bulk stream at that rate
# and the yardstick: the same download by an unpinned iperf3 through a minimal relay without the
# daemon (bench/minimal_relay.cpp: one thread, one epoll loop, splice through a pipe per
# direction, the daemon's gathering of a trickling source), on the daemon's cores, its client
# reaching it on loopback (where the divert delivers the daemon's clients) with the segment size
# of its route to the server (as a diverted connection has)
#   minimal-relayed   plainly to the server
#   minimal-socks5    through microsocks (SOCKS5 CONNECT)
#   minimal-http      through tinyproxy (HTTP CONNECT)
# and, without the daemon, the floor of what receiving such segments costs at all: a plain receive
# loop (python, 256 KiB a receive, SO_RCVLOWAT 256 KiB) in the host namespace, on the daemon's
# cores, reading a sender that writes 1 MiB at a time; its own CPU per GiB
#   floor-bulk        straight from the sender
#   floor-socks5      through microsocks
#   floor-socks5-2ms  through microsocks, each wait ended after 2 ms at the latest (the
#                     relay's flush time for a gathering direction)
# In ROUNDS rounds (5), the arms' order turned each round, each arm downloads for SECONDS (4).
# Figures per arm, median [range] over the rounds: Gbit/s; the relay's CPU seconds per GiB (the
# daemon's or the minimal relay's, all its threads, from their schedstat); its splice, recvfrom,
# sendto, setsockopt and epoll_wait (with epoll_pwait2) calls per MiB (perf's syscall
# tracepoints, attached to it for the arm's download only); and per round the arms' CPU per GiB
# over another arm's of the same round. In the minimal arms the daemon's own CPU is summed too: it must stay idle (its divert
# leaves unpinned programs alone).
# Goal: each proxy arm's CPU per GiB within 1.2x of the relayed arm's (median of the rounds).
# Verdict beside the yardstick: socks5 / minimal-socks5 and http / minimal-http (level: within
# about 1.1x), and minimal-socks5 / minimal-relayed (whether any relay through that proxy reaches
# 1.2x on this machine).
#
#   sudo bench/proxied_streams.sh [SECONDS]
#
# Placement: STAGE_CORES="CLIENT SERVER DAEMON" (taskset core lists, e.g. "2,3 4,5 6,7") gives
# the client, the server with the proxies, and the daemon cores of their own in every arm.
# DAEMON=PATH runs another build of the daemon (an older one, to compare in the same session);
# PROFILE=DIR records the relay (perf record -g) during each arm's download into DIR/ARM.data.
# ARMS="relayed socks5 ..." runs only those arms (the ratios of arms left out are not printed).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/lib/namespaces.sh
source bench/lib/namespaces.sh
seconds=${1:-4}
rounds=${ROUNDS:-5}
build=$(realpath "${BUILD:-build}")
# The engine version the build's programs speak, as its configure wrote it.
engine_version=$(cat "$build/engine-version")
daemon=${DAEMON:-$build/extension/vorlane-extension}
ctl=$build/tools/vorlanectl
minimal=$build/bench/minimal_relay
for tool in iperf3 microsocks tinyproxy perf python3; do
  command -v "$tool" >/dev/null || { echo "proxied_streams.sh: needs $tool" >&2; exit 1; }
done
bench_needs "$daemon" "$ctl" "$minimal"

bench_begin vlp
bench_two_namespaces vph0 vpn0
read -r client_cores server_cores daemon_cores _ <<<"${STAGE_CORES:-}"
placed() { [ -z "$1" ] || printf '%s\n' taskset -c "$1"; }
mapfile -t on_client < <(placed "${client_cores:-}")
mapfile -t on_server < <(placed "${server_cores:-}")
mapfile -t on_daemon < <(placed "${daemon_cores:-}")

server_port=5201
socks_port=1080
http_port=8888
cat >"$work/tinyproxy.conf" <<CONF
Port $http_port
Listen 198.51.100.2
Timeout 60
Allow 198.51.100.0/24
MaxClients 64
LogLevel Error
LogFile "$work/tinyproxy.log"
CONF
bench_start "$work/iperf3.out" ip netns exec "$net" "${on_server[@]}" iperf3 -s -B 198.51.100.2 -p "$server_port"
bench_start "$work/microsocks.out" ip netns exec "$net" "${on_server[@]}" microsocks -i 198.51.100.2 -p "$socks_port"
bench_start "$work/tinyproxy.out" ip netns exec "$net" "${on_server[@]}" tinyproxy -d -c "$work/tinyproxy.conf"
# The floor arms' source: sends 1 MiB writes to each connection until it closes.
cat >"$work/sender.py" <<'PY'
import socket, sys, threading
listener = socket.create_server((sys.argv[1], int(sys.argv[2])), backlog=16)
def feed(connection):
    chunk = bytes(1 << 20)
    try:
        while True:
            connection.sendall(chunk)
    except OSError:
        connection.close()
while True:
    threading.Thread(target=feed, args=(listener.accept()[0],), daemon=True).start()
PY
# The floor arms' reader: a plain receive loop, no daemon, no relay: each receive waits for
# 256 KiB (SO_RCVLOWAT), as the relay's gathering does, and with a flush time (ms, 0: none) at
# most that long before it takes what has come. Prints "Gbit/s CPU-s/GiB" (its own CPU).
cat >"$work/reader.py" <<'PY'
import select, socket, struct, sys, time
host, port, seconds, flush, socks = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4]), sys.argv[5:]
if socks:
    connection = socket.create_connection((socks[0], int(socks[1])))
    connection.sendall(b"\x05\x01\x00")
    assert connection.recv(2) == b"\x05\x00"
    connection.sendall(b"\x05\x01\x00\x01" + socket.inet_aton(host) + struct.pack(">H", port))
    reply = b""
    while len(reply) < 10:
        reply += connection.recv(10 - len(reply))
    assert reply[1] == 0, reply
else:
    connection = socket.create_connection((host, port))
connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVLOWAT, 256 << 10)
buffer = bytearray(256 << 10)
received = 0
cpu0, began = time.process_time(), time.monotonic()
poller = select.poll()
poller.register(connection, select.POLLIN)
while time.monotonic() - began < seconds:
    if flush:
        poller.poll(flush)
        try:
            size = connection.recv_into(buffer, 0, socket.MSG_DONTWAIT)
        except BlockingIOError:
            continue
    else:
        size = connection.recv_into(buffer)
    if not size:
        break
    received += size
cpu, elapsed = time.process_time() - cpu0, time.monotonic() - began
connection.close()
gib = received / (1 << 30)
print("%.3f %.3f 0 0 0 0 0" % (received * 8 / elapsed / 1e9, cpu / gib if gib else 0))
PY
floor_port=5202
bench_start "$work/sender.out" ip netns exec "$net" "${on_server[@]}" python3 "$work/sender.py" 198.51.100.2 "$floor_port"
for port in $server_port $socks_port $http_port $floor_port; do
  bench_wait 5 "nothing listens on port $port" listening "$net" tcp "$port"
done

# The client as three apps, copies of iperf3 in app folders pinned by path, and an unpinned copy
# for the minimal relay's arms.
for app in RelayedApp SocksApp HttpApp SmallApp PlainApp; do
  mkdir -p "$work/apps/$app"
  cp "$(command -v iperf3)" "$work/apps/$app/iperf3"
done
app_rule() {  # id, app folder, mode and proxy fields
  printf '{"id": "%s", %s, "application": {"bundlePath": "%s", "name": "%s", "mainSigningID": "iperf3", "signingIDs": ["iperf3"]}}' \
    "$1" "$3" "$work/apps/$2" "$2"
}
cat >"$work/state.json" <<JSON
{"profile": {
  "proxies": [
    {"id": "00000000-0000-4000-8000-000000000001", "name": "microsocks", "host": "198.51.100.2",
     "port": $socks_port, "username": "", "kind": "socks5"},
    {"id": "00000000-0000-4000-8000-000000000002", "name": "tinyproxy", "host": "198.51.100.2",
     "port": $http_port, "username": "", "kind": "http"}],
  "routes": [
    $(app_rule 00000000-0000-4000-8000-000000000011 RelayedApp '"mode": "direct"'),
    $(app_rule 00000000-0000-4000-8000-000000000012 SocksApp '"mode": "proxy", "proxyID": "00000000-0000-4000-8000-000000000001"'),
    $(app_rule 00000000-0000-4000-8000-000000000013 HttpApp '"mode": "proxy", "proxyID": "00000000-0000-4000-8000-000000000002"'),
    $(app_rule 00000000-0000-4000-8000-000000000014 SmallApp '"mode": "direct"')],
  "sites": []},
 "secrets": {}}
JSON
printf '{"engineVersion": %s}\n' "$engine_version" >"$work/extension.json"

daemon_prefix=("${on_daemon[@]}")
daemon_start "$daemon"

# The minimal relays, one a route, on the daemon's cores; each prints "ready" once it listens.
# Their clients' connections carry the segments of the host's route to the server (its MTU less
# the IP and TCP headers), as the diverted connections the daemon takes over do: loopback's own
# 64 KiB segments would spare the yardstick most of the client leg's cost.
client_mss=$(($(ip netns exec "$host" cat /sys/class/net/vph0/mtu) - 40))
declare -A minimal_port=([minimal-relayed]=7001 [minimal-socks5]=7002 [minimal-http]=7003)
declare -A minimal_via=([minimal-relayed]="" [minimal-socks5]="socks5 198.51.100.2 $socks_port"
  [minimal-http]="http 198.51.100.2 $http_port")
declare -A minimal_pid=()
for arm in minimal-relayed minimal-socks5 minimal-http; do
  # shellcheck disable=SC2086
  bench_start "$work/$arm.out" ip netns exec "$host" "${on_daemon[@]}" "$minimal" --client-mss "$client_mss" \
    "${minimal_port[$arm]}" 198.51.100.2 "$server_port" ${minimal_via[$arm]}
  minimal_pid[$arm]=$started
done
for arm in minimal-relayed minimal-socks5 minimal-http; do
  bench_wait 5 "$arm did not start:" --show "$work/$arm.out" says "$work/$arm.out" ready
done

# The CPU seconds of all a process's threads.
process_cpu() {
  cat "/proc/$1/task/"*/schedstat 2>/dev/null | awk '{r += $1} END {printf "%.4f\n", r / 1e9}'
}
# Whether perf holds a counter for each of EVENTS events on every thread of the relay: it counts.
perf_attached() {  # perf's pid, relay's pid, events
  local threads counters
  threads=$(find /proc/"$2"/task -mindepth 1 -maxdepth 1 | wc -l)
  counters=$(find /proc/"$1"/fd -lname 'anon_inode:\[perf_event\]' 2>/dev/null | wc -l)
  [ "$counters" -ge $((threads * $3)) ]
}
# One download: "Gbit/s CPU-s/GiB" of the relay, its system calls per MiB: splice recvfrom sendto
# setsockopt epoll_wait, and the daemon's CPU seconds when the relay is another program.
download() {  # arm, relay's pid, app folder, iperf3's host and port, more iperf3 arguments
  local cpu0 cpu1 perf_pid idle0 idle1
  perf stat -x, -e syscalls:sys_enter_splice,syscalls:sys_enter_recvfrom,syscalls:sys_enter_sendto,syscalls:sys_enter_setsockopt,syscalls:sys_enter_epoll_wait,syscalls:sys_enter_epoll_pwait2 -p "$2" -o "$work/perf.txt" &
  perf_pid=$!
  bench_wait 5 "perf did not attach to the relay" perf_attached "$perf_pid" "$2" 6
  if [ -n "${PROFILE:-}" ]; then
    perf record -g -p "$2" -o "$PROFILE/$1.data" >/dev/null 2>&1 &
    record_pid=$!
    bench_wait 5 "perf record did not attach to the relay" perf_attached "$record_pid" "$2" 1
  fi
  cpu0=$(process_cpu "$2")
  idle0=$(process_cpu "$daemon_pid")
  in_host "${on_client[@]}" "$work/apps/$3/iperf3" -c "$4" -p "$5" -R -t "$seconds" -J "${@:6}" >"$work/iperf.json"
  cpu1=$(process_cpu "$2")
  idle1=$(process_cpu "$daemon_pid")
  [ -z "${PROFILE:-}" ] || { kill -INT "$record_pid"; wait "$record_pid" 2>/dev/null || true; }
  kill -INT "$perf_pid"
  wait "$perf_pid" 2>/dev/null || true
  [ "$2" != "$daemon_pid" ] || { idle0=0; idle1=0; }
  python3 - "$work/iperf.json" "$work/perf.txt" "$cpu0" "$cpu1" "$idle0" "$idle1" <<'PY'
import json, sys
result = json.load(open(sys.argv[1]))
received = result["end"]["sum_received"]
counts = {}
for line in open(sys.argv[2]):
    fields = line.strip().split(",")
    if len(fields) > 2 and fields[0].replace(".", "").isdigit():
        counts[fields[2].split(":")[-1]] = float(fields[0])
size = received["bytes"]
mib = size / 1048576
cpu = float(sys.argv[4]) - float(sys.argv[3])
per_mib = lambda name: counts.get("sys_enter_" + name, 0) / mib if mib else 0
print("%.3f %.3f %.1f %.1f %.1f %.1f %.1f %.4f" % (received["bits_per_second"] / 1e9, cpu / (mib / 1024) if mib else 0,
      per_mib("splice"), per_mib("recvfrom"), per_mib("sendto"), per_mib("setsockopt"), per_mib("epoll_wait") + per_mib("epoll_pwait2"),
      float(sys.argv[6]) - float(sys.argv[5])))
PY
}

: >"$work/rounds"
arms=(relayed socks5 http small paced minimal-relayed minimal-socks5 minimal-http)
declare -A folder=([relayed]=RelayedApp [socks5]=SocksApp [http]=HttpApp [small]=SmallApp [paced]=RelayedApp
  [minimal-relayed]=PlainApp [minimal-socks5]=PlainApp [minimal-http]=PlainApp)
declare -A extra=([small]="-l 1K" [paced]="-b ${PACED_RATE:-400M}")
floor_arms=(floor-bulk floor-socks5 floor-socks5-2ms)
declare -A floor_via=([floor-bulk]="0" [floor-socks5]="0 198.51.100.2 $socks_port"
  [floor-socks5-2ms]="2 198.51.100.2 $socks_port")
all_arms=("${arms[@]}" "${floor_arms[@]}")
if [ -n "${ARMS:-}" ]; then
  read -r -a all_arms <<<"$ARMS"
  for arm in "${all_arms[@]}"; do
    [ -n "${folder[$arm]:-}" ] || [ -n "${floor_via[$arm]:-}" ] || { echo "proxied_streams.sh: no arm $arm" >&2; exit 1; }
  done
fi
for round in $(seq "$rounds"); do
  shift_by=$(((round - 1) % ${#all_arms[@]}))
  order=("${all_arms[@]:shift_by}" "${all_arms[@]:0:shift_by}")
  for arm in "${order[@]}"; do
    if [ -n "${minimal_pid[$arm]:-}" ]; then
      echo "$round $arm $(download "$arm" "${minimal_pid[$arm]}" "${folder[$arm]}" 127.0.0.1 "${minimal_port[$arm]}")" \
        >>"$work/rounds"
    elif [ -n "${folder[$arm]:-}" ]; then
      # shellcheck disable=SC2086
      echo "$round $arm $(download "$arm" "$daemon_pid" "${folder[$arm]}" 198.51.100.2 "$server_port" ${extra[$arm]:-})" \
        >>"$work/rounds"
    else
      # shellcheck disable=SC2086
      echo "$round $arm $(in_host "${on_daemon[@]}" python3 "$work/reader.py" 198.51.100.2 "$floor_port" "$seconds" \
        ${floor_via[$arm]})" >>"$work/rounds"
    fi
  done
done

# What the provider counted on each route, beside what the client received: every byte shows.
in_host "$ctl" --socket "$work/engine.sock" status --json >"$work/status.json"

spread() {  # arm, column
  awk -v arm="$1" -v c="$2" '$2 == arm {print $c}' "$work/rounds" | sort -g |
    awk '{v[NR] = $1} END {if (NR) printf "%.3f [%s-%s]", (v[int((NR + 1) / 2)] + v[int(NR / 2) + 1]) / 2, v[1], v[NR]}'
}
ratios() {  # arm, the arm it is set over (relayed)
  awk -v arm="$1" -v base="${2:-relayed}" '$2 == base {r[$1] = $4} $2 == arm {p[$1] = $4}
    END {for (k in p) if (r[k] > 0) print p[k] / r[k]}' "$work/rounds" | sort -g |
    awk '{v[NR] = $1; t = t sprintf(" %.2f", $1)} END {if (NR) printf "median %.2f (rounds:%s)", (v[int((NR + 1) / 2)] + v[int(NR / 2) + 1]) / 2, t}'
}
ran() { grep -q " $1 " "$work/rounds"; }
ratio_line() {  # arm, base, what the line says
  ! ran "$1" || ! ran "$2" || echo "$1 / $2 CPU per GiB: $(ratios "$1" "$2") ($3)"
}
echo "one download of ${seconds} s an arm, $rounds rounds, arms alternated: median [range]"
printf "%-16s %22s %22s\n" arm "Gbit/s" "CPU s/GiB"
for arm in "${all_arms[@]}"; do
  printf "%-16s %22s %22s\n" "$arm" "$(spread "$arm" 3)" "$(spread "$arm" 4)"
done
echo "the relay's system calls per MiB"
printf "%-16s %22s %22s %22s %22s %22s\n" arm splice recvfrom sendto setsockopt epoll_wait
for arm in "${all_arms[@]}"; do
  [ -n "${folder[$arm]:-}" ] || continue
  printf "%-16s %22s %22s %22s %22s %22s\n" "$arm" "$(spread "$arm" 5)" "$(spread "$arm" 6)" "$(spread "$arm" 7)" \
    "$(spread "$arm" 8)" "$(spread "$arm" 9)"
done
for arm in minimal-relayed minimal-socks5 minimal-http; do
  ! ran "$arm" || echo "the daemon's own CPU s during $arm (idle: its divert left the relay alone): $(spread "$arm" 10)"
done
ratio_line socks5 relayed "goal <= 1.2"
ratio_line http relayed "goal <= 1.2"
ratio_line socks5 minimal-socks5 "level with the yardstick: about 1.1 or less"
ratio_line http minimal-http "level with the yardstick: about 1.1 or less"
ratio_line relayed minimal-relayed "no goal: the daemon beside the minimal relay without a proxy"
ratio_line minimal-socks5 minimal-relayed "can any relay through microsocks reach 1.2 here"
ratio_line minimal-http minimal-relayed "can any relay through tinyproxy reach 1.2 here"
ratio_line small relayed "no goal: the proxies' segments without a proxy"
ratio_line paced relayed "no goal: a bulk stream at about the proxies' rate"
ratio_line floor-socks5 relayed "no goal: only receiving microsocks's segments"
ratio_line floor-socks5-2ms relayed "no goal: the same, woken at least every 2 ms"
ratio_line floor-bulk relayed "no goal: only receiving a bulk sender's segments"
python3 - "$work/status.json" <<'PY'
import json, sys
status = json.load(open(sys.argv[1]))
status = status.get("status", status)
names = {"00000000-0000-4000-8000-000000000011": "relayed and paced", "00000000-0000-4000-8000-000000000012": "socks5",
         "00000000-0000-4000-8000-000000000013": "http", "00000000-0000-4000-8000-000000000014": "small"}
for entry in status.get("activity") or []:
    if entry["id"] in names:
        minutes = entry["minutes"]
        print("%s: %d connections opened, %.2f GiB counted" % (names[entry["id"]], sum(m["opened"] for m in minutes),
              sum(m["bytes"] for m in minutes) / 1073741824))
PY

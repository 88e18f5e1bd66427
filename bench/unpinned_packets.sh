#!/usr/bin/env bash
# What the packets of an app no rule names pay while the daemon runs, case by case, against the
# same with no daemon at all. The daemon runs as it usually does: kernel programs loaded, an app
# pinned (a copy of a program in an app folder, never run), a site proxied (its names claimed,
# 256 remembered addresses in the claimed sets), the guard in place. The app is named by no
# rule, so its packets only pass what the daemon installed on their way.
#
# Cases, each SECONDS long (1), from a client namespace to a server namespace over a veth pair:
#   dns        DNS questions per second: dnsperf against dnsmasq, names no rule claims
#   sendto     64-byte UDP datagrams per second, each sent with sendto() (bench_datagram_peer)
#   connected  the same through a connected socket, with send()
#   streams    100 parallel TCP streams, Gbit/s in all (bench_flow_peer, as bench/flows.sh)
# Beside each rate, the CPU time the client and the server took for a unit of it (a question,
# a datagram, a GiB): the kernel's work on the packets' way is done in their time, and unlike
# the rate this barely moves with the load other processes put on the machine.
# Arms: "none" (no daemon: routing off, nothing of ours in the kernel) and "daemon"; BEFORE=PATH
# adds "before", another build of the daemon (an older one, to compare in the same rounds).
# Each round runs every arm once, each arm every case in turn; the arms' order turns each round,
# so load from elsewhere falls on all arms alike. The ratio of a case is each round's arm over
# "none" in the same round; the figures are medians [min-max] over the rounds.
#
#   sudo bench/unpinned_packets.sh [ROUNDS [SECONDS]]
#   sudo taskset -c 3 bench/unpinned_packets.sh 30 1     everything on one core: each packet's
#                                                         cost shows in full, less spread
#   sudo PERF=1 taskset -c 3 bench/unpinned_packets.sh 10 1
#
# With PERF=1 (and taskset), perf samples the script's cores during each case, and the end gives
# per arm and case the share of all samples spent in netfilter (hooks, nftables, sets, the
# question filter's match) and in kernel programs and policy-routing rules: what the daemon's
# per-packet work costs, read where the rates scatter too much to tell a few percent apart.
#
# ROWS=FILE keeps each round's figures there ("ROUND ARM CASE RATE CPU" lines).
#
# Needs root, dnsperf, dnsmasq, and a build with build/extension/vorlane-extension,
# build/tools/vorlanectl, build/bench/bench_flow_peer and build/bench/bench_datagram_peer
# (BUILD=DIR for another build; DAEMON=PATH for another daemon). Everything happens in two
# network namespaces made here and removed at the end; the kernel programs are pinned in a BPF
# file system mounted here and unpinned when each daemon arm ends.
# Goal: every case of the daemon arm at least 0.97 of "none" (the median of the rounds' ratios);
# where the rates scatter more than that, the CPU per unit at most 1.03 of "none".
# Figures: bench/results/unpinned_packets.md.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-10}
seconds=${2:-1}
build=$(realpath "${BUILD:-build}")
# The engine version the build's programs speak, as its configure wrote it.
engine_version=$(cat "$build/engine-version")
daemon=${DAEMON:-$build/extension/vorlane-extension}
ctl=$build/tools/vorlanectl
flow_peer=$build/bench/bench_flow_peer
datagram_peer=$build/bench/bench_datagram_peer
for program in "$daemon" "$ctl" "$flow_peer" "$datagram_peer" /usr/bin/dnsperf /usr/sbin/dnsmasq; do
  [ -x "$program" ] || { echo "unpinned_packets.sh: $program is missing (build it, or install its package)" >&2; exit 1; }
done
[ "$(id -u)" -eq 0 ] || { echo "unpinned_packets.sh: needs root (network namespaces)" >&2; exit 1; }

tag="vlp$$"
host="$tag-host"
net="$tag-net"
server=198.51.100.2
work=$(mktemp -d)
servers=()
daemon_pid=""
in_host() { ip netns exec "$host" "$@"; }
stop_daemon() {
  [ -n "$daemon_pid" ] || return 0
  kill "$daemon_pid" 2>/dev/null || true
  wait "$daemon_pid" 2>/dev/null || true
  daemon_pid=""
  # Routing off on purpose: the guard and the pinned kernel programs go too.
  in_host "$daemon" --remove-divert --bpf-folder "$work/bpf/pins" >/dev/null 2>&1 || true
}
cleanup() {
  stop_daemon
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  ip netns delete "$host" 2>/dev/null || true
  ip netns delete "$net" 2>/dev/null || true
  umount "$work/bpf" 2>/dev/null || true
  [ -z "${ROWS:-}" ] || cp "$work/rows" "$ROWS" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$host"
ip netns add "$net"
ip -n "$host" link add vph0 type veth peer name vpn0 netns "$net"
ip -n "$host" addr add 198.51.100.1/24 dev vph0
ip -n "$net" addr add "$server/24" dev vpn0
for pair in "$host vph0" "$net vpn0"; do
  read -r ns link <<<"$pair"
  ip -n "$ns" link set lo up
  ip -n "$ns" link set "$link" up
done
ip -n "$host" route add default via "$server"
mkdir -p "$work/bpf"
mount -t bpf bpf "$work/bpf"

# The servers, in the server namespace for the whole run.
ip netns exec "$net" "$flow_peer" serve 5301 >"$work/flow.out" &
servers+=($!)
flow_server=$!
ip netns exec "$net" "$datagram_peer" sink 5400 >"$work/datagram.out" &
servers+=($!)
datagram_server=$!
ip netns exec "$net" dnsmasq --keep-in-foreground --conf-file=/dev/null --no-resolv --no-hosts --pid-file \
  --listen-address="$server" --bind-interfaces --address=/unpinned.test/198.51.100.9 2>"$work/dnsmasq.out" &
servers+=($!)
dns_server=$!
for _ in $(seq 100); do
  grep -q ready "$work/flow.out" "$work/datagram.out" 2>/dev/null && [ "$(grep -l ready "$work"/*.out | wc -l)" -eq 2 ] && break
  sleep 0.05
done
printf '%s\n' "www.unpinned.test A" "mail.unpinned.test A" "a.b.unpinned.test A" "cdn.unpinned.test AAAA" \
  "api.eu.unpinned.test A" "unpinned.test A" "static.unpinned.test A" "login.unpinned.test AAAA" >"$work/queries"

# A pinned app and a proxied site whose addresses the daemon remembers: it loads its kernel
# programs, claims the site's names and addresses, and keeps the guard.
mkdir -p "$work/apps/PinnedApp" "$work/state"
chmod 700 "$work/state"
cp "$flow_peer" "$work/apps/PinnedApp/flow_peer"
cat >"$work/state.json" <<JSON
{"profile": {
  "proxies": [{"id": "00000000-0000-4000-8000-000000000001", "name": "proxy", "host": "$server",
               "port": 1080, "username": "", "kind": "socks5"}],
  "routes": [
    {"id": "00000000-0000-4000-8000-000000000002", "mode": "direct",
     "application": {"bundlePath": "$work/apps/PinnedApp", "name": "PinnedApp", "mainSigningID": "flow_peer", "signingIDs": ["flow_peer"]}}],
  "sites": [{"id": "00000000-0000-4000-8000-000000000004", "domain": "claimed.test", "mode": "proxy",
             "proxyID": "00000000-0000-4000-8000-000000000001"}]},
 "secrets": {}}
JSON
python3 - "$work/pinned.json" <<'PY'
import json, sys, time
seen = time.time() - 978307200  # seconds since 2001-01-01
entries = {f"203.0.113.{i}": {"domain": "claimed.test", "seen": seen} for i in range(1, 255)}
entries.update({f"2001:db8::{i:x}": {"domain": "claimed.test", "seen": seen} for i in range(1, 3)})
json.dump(entries, open(sys.argv[1], "w"))
PY
printf '{"engineVersion": %s}\n' "$engine_version" >"$work/extension.json"
# The daemon runs on the cores the measured programs do not (all of them when the script is not
# placed): its own work is no packet's, and would otherwise take turns with them.
daemon_cores=$(python3 -c 'import os; mine = os.sched_getaffinity(0)
print(",".join(str(c) for c in sorted(os.sched_getaffinity(1) - mine)) or ",".join(str(c) for c in sorted(mine)))')
start_daemon() {  # program
  cp "$work/pinned.json" "$work/state/engine-pinned.json"
  taskset -c "$daemon_cores" ip netns exec "$host" "$1" --state-dir "$work/state" --config "$work/extension.json" \
    --socket "$work/engine.sock" --flow-source linux --bpf-folder "$work/bpf/pins" >>"$work/daemon.log" 2>&1 &
  daemon_pid=$!
  for _ in $(seq 200); do in_host "$ctl" --socket "$work/engine.sock" status >/dev/null 2>&1 && break; sleep 0.05; done
  in_host "$ctl" --socket "$work/engine.sock" apply "$work/state.json" >/dev/null
  # The claim is made within the apply; what is left to settle is the daemon's own start.
  sleep 2
}

profiling=()
if [ -n "${PERF:-}" ]; then
  mkdir -p "$work/perf"
  profiling=(perf record -q -e cpu-clock -F 1999 -C "$(taskset -pc $$ | sed 's/.*: //')" -o)
fi
# The CPU seconds of a process so far (all its threads).
cpu_of() { awk '{t += $1} END {printf "%.6f\n", t / 1e9}' /proc/"$1"/task/*/schedstat 2>/dev/null || echo 0; }
# One case's figures: its rate (its unit per case above) and the client's and server's CPU time
# per unit of it; with PERF, its samples in $work/perf/NAME.
measure() {  # case NAME
  local command peer before after
  case $1 in
    dns) command=(dnsperf -s "$server" -d "$work/queries" -l "$seconds" -c 4 -q 64); peer=$dns_server ;;
    sendto | connected) command=("$datagram_peer" send "$1" "$server" 5400 "$seconds" 64); peer=$datagram_server ;;
    streams) command=("$flow_peer" stream "$server" 5301 "$seconds" 100); peer=$flow_server ;;
  esac
  local counted=(perf stat '-x,' -e task-clock -o "$work/stat" -- ip netns exec "$host" "${command[@]}")
  before=$(cpu_of "$peer")
  if [ ${#profiling[@]} -gt 0 ]; then
    "${profiling[@]}" "$work/perf/$2" -- "${counted[@]}" >"$work/out" 2>/dev/null
  else
    "${counted[@]}" >"$work/out" 2>/dev/null
  fi
  after=$(cpu_of "$peer")
  # The rate; the client's task clock (ms) is the first field of perf's line.
  awk -v dns="$([ "$1" = dns ] && echo 1)" -v case_="$1" -v s="$seconds" -v b="$before" -v a="$after" \
      -v client="$(awk -F, '/task-clock/ {print $1}' "$work/stat")" '
      dns && /Queries per second/ {rate = $4}
      !dns && NR == 1 {rate = $1}
      END {
        cpu = client / 1000 + a - b
        units = case_ == "streams" ? rate * s / 8 * 1e9 / 1073741824 : rate * s
        scale = case_ == "streams" ? 1 : (case_ == "dns" ? 1e6 : 1e9)
        printf "%s %.4f\n", rate + 0, (units > 0 ? cpu * scale / units : 0)}' "$work/out"
}

cases=(dns sendto connected streams)
arms=(none daemon)
[ -z "${BEFORE:-}" ] || arms+=(before)
: >"$work/rows"
for round in $(seq "$rounds"); do
  for i in "${!arms[@]}"; do
    arm=${arms[$(((i + round) % ${#arms[@]}))]}
    case $arm in
      daemon) start_daemon "$daemon" ;;
      before) start_daemon "$BEFORE" ;;
    esac
    for case_ in "${cases[@]}"; do
      echo "$round $arm $case_ $(measure "$case_" "$arm-$case_-$round")" >>"$work/rows"
    done
    stop_daemon
  done
done

echo "unpinned packets, $rounds rounds of $seconds s a case, arms alternated (load $(cut -d' ' -f1-3 /proc/loadavg))"
echo "median [min-max] of the rounds; ratios are each round's arm / none in the same round"
python3 - "$work/rows" "${arms[@]}" <<'PY'
import collections, statistics, sys
rows = collections.defaultdict(dict)
for line in open(sys.argv[1]):
    round_, arm, case, rate, cpu = line.split()
    rows[(arm, case)][round_] = (float(rate), float(cpu))
arms = sys.argv[2:]
units = {"dns": ("questions/s", "us/question"), "sendto": ("datagrams/s", "ns/datagram"),
         "connected": ("datagrams/s", "ns/datagram"), "streams": ("Gbit/s", "CPU s/GiB")}
def spread(values, digits):
    return f"{statistics.median(values):.{digits}f} [{min(values):.{digits}f}-{max(values):.{digits}f}]"
print(f"{'case':10} {'arm':7} {'rate':>32} {'rate / none':>20} {'CPU per unit':>30} {'CPU / none':>20}")
for case in ("dns", "sendto", "connected", "streams"):
    for arm in arms:
        got, base = rows[(arm, case)], rows[("none", case)]
        common = [r for r in got if r in base and base[r][0] > 0 and base[r][1] > 0]
        digits = 2 if case == "streams" else 0
        rate = spread([got[r][0] / base[r][0] for r in common], 3) if arm != "none" and common else ""
        cpu = spread([got[r][1] / base[r][1] for r in common], 3) if arm != "none" and common else ""
        print(f"{case:10} {arm:7} {spread([v[0] for v in got.values()], digits) + ' ' + units[case][0]:>32} {rate:>20} "
              f"{spread([v[1] for v in got.values()], 3 if case == 'streams' else 1) + ' ' + units[case][1]:>30} {cpu:>20}")
PY
if [ ${#profiling[@]} -gt 0 ]; then
  echo "share of all samples in netfilter, kernel programs and policy-routing rules: median [min-max] of the rounds"
  for file in "$work"/perf/*; do
    perf report -i "$file" --sort sym --stdio -q 2>/dev/null |
      awk -v run="$(basename "$file")" '
        $3 ~ /^(nf_|__nf_|nft_|__nft_|ipv4_conntrack|ipv6_conntrack|nf_defrag|ipv6_defrag|tproxy|xt_|bpf_mt|fib_rules_lookup|fib4_rule|fib6_rule|__cgroup_bpf|bpf_prog_|bpf_loop|__bpf_prog|bpf_skb_load|__htab|htab_|bpf_map)/ {
          sub(/%/, "", $1); share += $1 }
        END { split(run, part, "-"); printf "%s %s %.2f\n", part[1], part[2], share }'
  done | python3 -c '
import collections, statistics, sys
shares = collections.defaultdict(list)
for line in sys.stdin:
    arm, case, share = line.split()
    shares[(case, arm)].append(float(share))
for (case, arm), values in sorted(shares.items()):
    print(f"{case:10} {arm:7} {statistics.median(values):6.2f}% [{min(values):.2f}-{max(values):.2f}]")'
fi
echo "goal: every case's daemon rate / none >= 0.97 (and its CPU / none <= 1.03)"

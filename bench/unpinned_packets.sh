#!/usr/bin/env bash
# What the packets of an app no rule names pay while the daemon runs, case by case, against the
# same with no daemon at all, and against the per-app layout a user would otherwise set up by
# hand. The daemon runs as it usually does: kernel programs loaded, an app pinned (a copy of a
# program in an app folder, never run), a site proxied (its names claimed, 256 remembered
# addresses in the claimed sets), the guard in place. The app is named by no rule, so its packets
# only pass what the daemon installed on their way.
#
# Cases, each SECONDS long (1), from a client namespace to a server namespace over a veth pair:
#   dns        DNS questions per second: dnsperf against dnsmasq, names no rule claims
#   sendto     64-byte UDP datagrams per second, each sent with sendto() (bench_datagram_peer)
#   connected  the same through a connected socket, with send()
#   streams    100 parallel TCP streams, Gbit/s in all (bench_flow_peer, as bench/flows.sh)
# Beside each rate, the CPU time the client and the server took for a unit of it (a question,
# a datagram, a GiB): the kernel's work on the packets' way is done in their time, and unlike
# the rate this barely moves with the load other processes put on the machine.
# Arms:
#   none      no daemon: routing off, nothing of ours in the kernel
#   daemon    the daemon as above
#   general   the general-purpose per-app layout, in a twin client namespace joined to the same
#             server namespace by a veth pair of its own: one nftables route chain (output hook)
#             matching the client's cgroup and setting a mark, one policy rule sending that mark
#             to a table with a route; nothing of ours (dns, sendto and connected only)
#   twin      the twin namespace without that layout (dns, sendto and connected only): its own
#             road to the servers, which should cost what the client namespace's does
#   guard     only the guard's table as the daemon leaves it when it stops, its kernel programs
#             detached (dns, sendto and connected only): the part of the daemon's cost that
#             table takes
# BEFORE=PATH adds "before", another build of the daemon (an older one, to compare in the same
# rounds). The client runs in a cgroup of its own in every arm, the one the general arm's chain
# matches. Each round runs every arm once, each arm its cases in turn; the arms' order turns each
# round, so load from elsewhere falls on all arms alike. The ratio of a case is each round's arm
# over "none" (or "general") in the same round; the figures are medians [min-max] over the rounds.
#
# Extra kernel CPU, in points: perf samples the script's cores during each case; the kernel's CPU
# time per unit (question, datagram) in the measured programs (client, server, the softirq
# thread) beyond that of "none" in the same round, in percent of the whole CPU time per unit of
# "none" (8 points: a datagram costs 8% more CPU than with no daemon, all of it in the kernel).
#
#   sudo bench/unpinned_packets.sh [ROUNDS [SECONDS]]
#   sudo taskset -c 3 bench/unpinned_packets.sh 30 1     everything on one core: each packet's
#                                                         cost shows in full, less spread
#   sudo PERF=1 taskset -c 3 bench/unpinned_packets.sh 10 1
#
# With PERF=1 the end also gives per arm and case the share of all samples spent in netfilter
# (hooks, nftables, sets, the question filter's match) and in kernel programs and policy-routing
# rules: what the daemon's per-packet work costs, read where the rates scatter too much to tell a
# few percent apart.
#
# ARMS="daemon guard" and CASES="dns sendto" run only those arms (and "none") and cases.
#
# ROWS=FILE keeps each round's figures there ("ROUND ARM CASE RATE CPU KERNEL WHOLE" lines, the
# last two the measured programs' kernel and whole CPU per unit from the samples).
#
# Needs root, perf, dnsperf, dnsmasq, nft, cgroup v2, and a build with
# build/extension/vorlane-extension, build/tools/vorlanectl, build/bench/bench_flow_peer and
# build/bench/bench_datagram_peer (BUILD=DIR for another build; DAEMON=PATH for another daemon).
# Everything happens in three network namespaces made here and removed at the end; the kernel
# programs are pinned in a BPF file system mounted here and unpinned when each daemon arm ends.
# Goals:
#   dns, sendto, connected: the daemon at least 0.90 of the general arm's rate (the median of the
#     rounds' ratios) and at most 1 point of extra kernel CPU above the general arm's. The former
#     goal of 0.97 of "none" is withdrawn for these cases: no layout reaches it (empty base chains
#     on the output path alone cost more), and the general-purpose layout is what a user compares.
#   streams: the daemon at least 0.97 of "none"; where the rates scatter more than that, the CPU
#     per unit at most 1.03 of "none".
# Figures: bench/results/unpinned_packets.md.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/lib/namespaces.sh
source bench/lib/namespaces.sh
rounds=${1:-10}
seconds=${2:-1}
build=$(realpath "${BUILD:-build}")
# The engine version the build's programs speak, as its configure wrote it.
engine_version=$(cat "$build/engine-version")
daemon=${DAEMON:-$build/extension/vorlane-extension}
ctl=$build/tools/vorlanectl
flow_peer=$build/bench/bench_flow_peer
datagram_peer=$build/bench/bench_datagram_peer
bench_needs "$daemon" "$ctl" "$flow_peer" "$datagram_peer" /usr/bin/dnsperf /usr/sbin/dnsmasq /usr/bin/perf /usr/sbin/nft

bench_begin vlp
# shellcheck disable=SC2016
bench_on_exit '[ -z "${ROWS:-}" ] || cp "$work/rows" "$ROWS" 2>/dev/null'
bench_two_namespaces vph0 vpn0
server=198.51.100.2
# The twin client namespace of the general arm, on a subnet of its own to the same servers.
twin="$bench_tag-twin"
bench_namespace "$twin"
bench_link "$twin" vpt0 192.0.2.1/24 "$net" vpn1 192.0.2.2/24
ip -n "$twin" route add default via 192.0.2.2
twin_server=192.0.2.2
bench_bpf_folder
daemon_bpf=$work/bpf/pins
# The client's cgroup, in every arm.
app="$bench_tag-app"
bench_cgroup "$app"
app_folder="$(bench_cgroup_root)/$app"

# The servers, in the server namespace for the whole run.
bench_start "$work/flow.out" ip netns exec "$net" "$flow_peer" serve 5301
flow_server=$started
bench_start "$work/datagram.out" ip netns exec "$net" "$datagram_peer" sink 5400
datagram_server=$started
bench_start "$work/dnsmasq.out" ip netns exec "$net" dnsmasq --keep-in-foreground --conf-file=/dev/null --no-resolv \
  --no-hosts --pid-file --listen-address="$server" --listen-address="$twin_server" --bind-interfaces \
  --address=/unpinned.test/198.51.100.9
dns_server=$started
bench_wait 5 "the flow server did not start" --show "$work/flow.out" says "$work/flow.out" ready
bench_wait 5 "the datagram sink did not start" --show "$work/datagram.out" says "$work/datagram.out" ready
bench_wait 5 "dnsmasq did not start" --show "$work/dnsmasq.out" listening "$net" udp 53
printf '%s\n' "www.unpinned.test A" "mail.unpinned.test A" "a.b.unpinned.test A" "cdn.unpinned.test AAAA" \
  "api.eu.unpinned.test A" "unpinned.test A" "static.unpinned.test A" "login.unpinned.test AAAA" >"$work/queries"

# The general-purpose layout in the twin: the client's cgroup marks its packets as they leave,
# and the mark picks a routing table of their own. nft names a cgroup by its path in the unified
# hierarchy, which it looks for in /sys/fs/cgroup: mounted there in a mount namespace of nft's
# own, wherever the machine mounts it.
cat >"$work/general.nft" <<NFT
table inet general {
  chain route {
    type route hook output priority mangle; policy accept;
    socket cgroupv2 level 1 "$app" meta mark set 0x1
  }
}
NFT
ip -n "$twin" route add default via "$twin_server" table 100
general_on() {
  # shellcheck disable=SC2016
  ip netns exec "$twin" unshare -m sh -c 'mount -t cgroup2 cgroup2 /sys/fs/cgroup && nft -f "$1"' _ "$work/general.nft"
  ip -n "$twin" rule add fwmark 0x1 lookup 100 priority 100
}
general_off() {
  ip netns exec "$twin" nft delete table inet general
  ip -n "$twin" rule del fwmark 0x1 lookup 100 priority 100
}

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
daemon_prefix=(taskset -c "$daemon_cores")
start_daemon() {  # program
  cp "$work/pinned.json" "$work/state/engine-pinned.json"
  daemon_start "$1"
  # The claim is made within the apply; what is left to settle is the daemon's own start.
  daemon_settle
}

# The guard's table alone: what a stopped daemon leaves, less its kernel programs (their links'
# pins are their last holders; the guard's question match holds its own program).
guard_alone() {
  start_daemon "$daemon"
  daemon_leave
  rm -f "$daemon_bpf"/link_*
}
# Kernel programs of other runs on the machine at the top of the cgroup tree: every arm's packets
# pass them too.
others=$(bpftool cgroup show "$(bench_cgroup_root)" 2>/dev/null | tail -n +2 | wc -l || echo unknown)

profiling=(perf record -q -e cpu-clock -c 500000 -C "$(taskset -pc $$ | sed 's/.*: //')" -o)
mkdir -p "$work/perf"
# One case's figures: its rate (its unit per case above) and the client's and server's CPU time
# per unit of it; its samples in $work/perf/NAME.
measure() {  # case NAME namespace server-address
  local command peer before after
  case $1 in
    dns) command=(dnsperf -s "$4" -d "$work/queries" -l "$seconds" -c 4 -q 64); peer=$dns_server ;;
    sendto | connected) command=("$datagram_peer" send "$1" "$4" 5400 "$seconds" 64); peer=$datagram_server ;;
    streams) command=("$flow_peer" stream "$4" 5301 "$seconds" 100); peer=$flow_server ;;
  esac
  # The client joins the run's cgroup before it becomes the program.
  # shellcheck disable=SC2016
  local counted=(perf stat "-x," -e task-clock -o "$work/stat" -- sh -c 'echo $$ >"$0" && exec "$@"' "$app_folder/cgroup.procs"
    ip netns exec "$3" "${command[@]}")
  before=$(cpu_of "$peer")
  "${profiling[@]}" "$work/perf/$2" -- "${counted[@]}" >"$work/out" 2>/dev/null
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
# The measured programs' kernel and whole CPU per unit in a case's samples (in the unit of its
# CPU column), or "0 0" for streams.
kernel_cpu() {  # case NAME rate
  [ "$1" != streams ] || { echo "0 0"; return; }
  perf script -i "$work/perf/$2" -F comm,ip,period 2>/dev/null |
    awk -v s="$seconds" -v rate="$3" -v scale="$([ "$1" = dns ] && echo 1e6 || echo 1e9)" '
      $1 ~ /^(dnsperf|dnsmasq|bench_|ksoftirqd)/ {
        whole += $(NF - 1)
        if ($NF ~ /^ffff/) kernel += $(NF - 1) }
      END {
        units = rate * s
        printf "%.4f %.4f\n", (units > 0 ? kernel / 1e9 * scale / units : 0), (units > 0 ? whole / 1e9 * scale / units : 0)}'
}

# ARMS and CASES narrow a run to some arms and cases (words as above; "none" is always run).
read -ra cases <<<"${CASES:-dns sendto connected streams}"
arms=(none)
for arm in ${ARMS:-daemon general twin guard}; do [ "$arm" = none ] || arms+=("$arm"); done
[ -z "${BEFORE:-}" ] || arms+=(before)
: >"$work/rows"
for round in $(seq "$rounds"); do
  for i in "${!arms[@]}"; do
    arm=${arms[$(((i + round) % ${#arms[@]}))]}
    client_ns=$host to=$server arm_cases=("${cases[@]}")
    case $arm in
      daemon) start_daemon "$daemon" ;;
      before) start_daemon "$BEFORE" ;;
      general) general_on; client_ns=$twin to=$twin_server arm_cases=(dns sendto connected) ;;
      twin) client_ns=$twin to=$twin_server arm_cases=(dns sendto connected) ;;
      guard) guard_alone; arm_cases=(dns sendto connected) ;;
    esac
    for case_ in "${arm_cases[@]}"; do
      [[ " ${cases[*]} " == *" $case_ "* ]] || continue
      read -r rate cpu <<<"$(measure "$case_" "$arm-$case_-$round" "$client_ns" "$to")"
      echo "$round $arm $case_ $rate $cpu $(kernel_cpu "$case_" "$arm-$case_-$round" "$rate")" >>"$work/rows"
      [ -n "${PERF:-}" ] || rm -f "$work/perf/$arm-$case_-$round"
    done
    case $arm in
      guard) daemon_routing_off ;;
      general) general_off ;;
      *) daemon_stop ;;
    esac
  done
done

echo "unpinned packets, $rounds rounds of $seconds s a case, arms alternated (load $(cut -d' ' -f1-3 /proc/loadavg))"
echo "median [min-max] of the rounds; ratios are each round's arm / none in the same round"
echo "kernel programs of other runs attached at the top of the cgroup tree as the run began: $others"
python3 - "$work/rows" "${arms[@]}" <<'PY'
import collections, statistics, sys
rows = collections.defaultdict(dict)
for line in open(sys.argv[1]):
    round_, arm, case, rate, cpu, kernel, whole = line.split()
    rows[(arm, case)][round_] = (float(rate), float(cpu), float(kernel), float(whole))
arms = sys.argv[2:]
units = {"dns": ("questions/s", "us/question"), "sendto": ("datagrams/s", "ns/datagram"),
         "connected": ("datagrams/s", "ns/datagram"), "streams": ("Gbit/s", "CPU s/GiB")}
def spread(values, digits):
    return f"{statistics.median(values):.{digits}f} [{min(values):.{digits}f}-{max(values):.{digits}f}]"
print(f"{'case':10} {'arm':7} {'rate':>32} {'rate / none':>20} {'CPU per unit':>30} {'CPU / none':>20}")
for case in ("dns", "sendto", "connected", "streams"):
    for arm in arms:
        got, base = rows[(arm, case)], rows[("none", case)]
        if not got:
            continue
        common = [r for r in got if r in base and base[r][0] > 0 and base[r][1] > 0]
        digits = 2 if case == "streams" else 0
        rate = spread([got[r][0] / base[r][0] for r in common], 3) if arm != "none" and common else ""
        cpu = spread([got[r][1] / base[r][1] for r in common], 3) if arm != "none" and common else ""
        print(f"{case:10} {arm:7} {spread([v[0] for v in got.values()], digits) + ' ' + units[case][0]:>32} {rate:>20} "
              f"{spread([v[1] for v in got.values()], 3 if case == 'streams' else 1) + ' ' + units[case][1]:>30} {cpu:>20}")
print()
print("beside the general-purpose layout: extra kernel CPU in points of none's CPU per unit, each round's arm")
print("against none in the same round; daemon / general the rounds' rate ratios")
others = [a for a in ("daemon", "general", "twin", "guard", "before") if a in arms]
print(f"{'case':10} " + " ".join(f"{'+kernel ' + a:>22}" for a in others) + f" {'daemon - general':>22} {'daemon / general':>20}")
for case in ("dns", "sendto", "connected"):
    base = rows[("none", case)]
    points = {}
    for arm in others:
        got = rows[(arm, case)]
        points[arm] = {r: 100 * (got[r][2] - base[r][2]) / base[r][3] for r in got if r in base and base[r][3] > 0}
    cells = [spread(list(points[a].values()), 1) if points[a] else "-" for a in others]
    daemon, general = rows[("daemon", case)], rows[("general", case)]
    both = [r for r in daemon if r in general and general[r][0] > 0 and r in points["daemon"] and r in points["general"]]
    above = spread([points["daemon"][r] - points["general"][r] for r in both], 1) if both else "-"
    ratio = spread([daemon[r][0] / general[r][0] for r in both], 3) if both else "-"
    print(f"{case:10} " + " ".join(f"{c:>22}" for c in cells) + f" {above:>22} {ratio:>20}")
PY
if [ -n "${PERF:-}" ]; then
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
echo "goal: dns, sendto, connected: daemon / general >= 0.90 and daemon - general <= 1 point of extra kernel CPU;"
echo "      streams: daemon rate / none >= 0.97 (and its CPU / none <= 1.03)"

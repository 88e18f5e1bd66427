#!/usr/bin/env bash
# What a stream of an unpinned app still pays while the daemon runs: the same stream with no
# daemon, with only the daemon's nftables tables and policy routing (no daemon process, no kernel
# programs), and with the daemon running in its usual mode (kernel programs loaded, an app pinned
# and a site claimed, the guard in place), the client named by no rule, so its packets only pass
# the tables on their way. Arms alternated in ROUNDS rounds (10), their order turned each round;
# in each arm one stream and 100 streams of SECONDS seconds (1) from the client namespace to a
# server in another (bench_flow_peer, as bench/flows.sh), with the CPU time of the client and the
# server per GiB (packet work on the veth is done in their time). Beside the figures, how many
# connections the host namespace's connection tracking took in during each arm's streams (0:
# nothing of ours switches tracking on).
#
#   sudo bench/unpinned_streams.sh [ROUNDS [SECONDS]]
#   sudo taskset -c 3 bench/unpinned_streams.sh 30 2     everything on one core: less spread
#   sudo PERF=1 taskset -c 3 bench/unpinned_streams.sh 10 2
#
# With PERF=1 (and taskset), perf samples the script's cores during each run, and the end tells
# per arm which share of the client's and server's samples the kernel spent in netfilter (its
# hooks, nftables, connection tracking, defragmentation, TPROXY) and in policy-routing rules: what
# each packet pays for the tables, read where the rates scatter too much to tell.
#
# Needs root and a build with build/extension/vorlane-extension, build/tools/vorlanectl and
# build/bench/bench_flow_peer (BUILD=DIR for another; DAEMON=PATH for another daemon; BEFORE=PATH
# adds an arm "before" running that daemon, an older build to compare in the same rounds).
# Everything happens in two network namespaces made here and removed at the end, and the kernel
# programs are pinned in a BPF file system mounted here.
# Goal: the unpinned streams at least 0.97 of the same without the daemon (median of the rounds'
# ratios), for one stream and for 100. Figures: bench/results/unpinned_streams.md.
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
peer=$build/bench/bench_flow_peer
bench_needs "$daemon" "$ctl" "$peer"

bench_begin vlu
bench_two_namespaces vbh0 vbn0
bench_bpf_folder
daemon_bpf=$work/bpf/pins

bench_start "$work/server.out" ip netns exec "$net" "$peer" serve 5301
server_pid=$started
bench_wait 5 "the server did not start" --show "$work/server.out" says "$work/server.out" ready

# A pinned app (a copy of the client in an app folder, never run here) and a proxied site: the
# daemon loads its kernel programs, claims the site's names and keeps the guard.
mkdir -p "$work/apps/PinnedApp"
cp "$peer" "$work/apps/PinnedApp/flow_peer"
cat >"$work/state.json" <<JSON
{"profile": {
  "proxies": [{"id": "00000000-0000-4000-8000-000000000001", "name": "proxy", "host": "198.51.100.2",
               "port": 1080, "username": "", "kind": "socks5"}],
  "routes": [
    {"id": "00000000-0000-4000-8000-000000000002", "mode": "direct",
     "application": {"bundlePath": "$work/apps/PinnedApp", "name": "PinnedApp", "mainSigningID": "flow_peer", "signingIDs": ["flow_peer"]}}],
  "sites": [{"id": "00000000-0000-4000-8000-000000000004", "domain": "claimed.test", "mode": "proxy",
             "proxyID": "00000000-0000-4000-8000-000000000001"}]},
 "secrets": {}}
JSON
printf '{"engineVersion": %s}\n' "$engine_version" >"$work/extension.json"
# The daemon's tables as it installs them, to apply without it: the owner flag goes (the table
# would go with nft's own socket), and the question filter's program match, which cannot be
# written as text, becomes a counter behind the same tests (no TCP packet gets that far).
daemon_start "$daemon"
in_host nft list ruleset 2>/dev/null | sed -e '/flags owner/d' -e 's/ # progname.*//' \
  -e 's/meta mark 0x00000000 udp dport 53 .*/meta mark 0x00000000 udp dport 53 counter/' >"$work/tables.nft"
in_host ip -4 rule show | awk '/fwmark/ {print $5, $7, $1}' | tr -d : >"$work/rules"
daemon_stop
read -r rule_mark rule_table rule_priority <"$work/rules"
apply_tables() {
  in_host nft -f "$work/tables.nft"
  for family in -4 -6; do
    in_host ip "$family" rule add fwmark "$rule_mark" lookup "$rule_table" priority "$rule_priority"
    in_host ip "$family" route add local default dev lo table "$rule_table"
  done
}
remove_tables() {
  in_host nft flush ruleset
  for family in -4 -6; do
    in_host ip "$family" rule del fwmark "$rule_mark" lookup "$rule_table" priority "$rule_priority"
    in_host ip "$family" route flush table "$rule_table"
  done
}

profiling=()
if [ -n "${PERF:-}" ]; then
  mkdir -p "$work/perf"
  profiling=(perf record -q -e cpu-clock -F 1999 -C "$(taskset -pc $$ | sed 's/.*: //')" -o)
fi
# One run: "Gbit/s CPU-s/GiB" (client and server); with PERF, its samples in $work/perf/NAME.
run_streams() {  # streams [NAME]
  local before after out
  before=$(cpu_of "$server_pid")
  if [ ${#profiling[@]} -gt 0 ]; then
    out=$("${profiling[@]}" "$work/perf/$2" -- ip netns exec "$host" bash -c '"$@"; times' _ "$peer" stream 198.51.100.2 5301 "$seconds" "$1" 2>/dev/null)
  else
    out=$(in_host bash -c '"$@"; times' _ "$peer" stream 198.51.100.2 5301 "$seconds" "$1")
  fi
  after=$(cpu_of "$server_pid")
  # The first line is the rate; the last one the children's user and system time ("0m1.234s 0m0.567s").
  awk -v s="$seconds" -v b="$before" -v a="$after" 'NR == 1 {rate = $1} END {
      split($1, u, /[ms]/); split($2, k, /[ms]/); client = u[1] * 60 + u[2] + k[1] * 60 + k[2]
      gib = rate * s / 8 * 1e9 / 1073741824
      printf "%s %.3f\n", rate, (gib > 0 ? (client + a - b) / gib : 0)}' <<<"$out"
}
# The connections the host namespace tracks now (0 where tracking never ran there).
tracked() { in_host cat /proc/sys/net/netfilter/nf_conntrack_count 2>/dev/null || echo 0; }
arms=(direct tables daemon)
[ -z "${BEFORE:-}" ] || arms+=(before)
: >"$work/rows"
: >"$work/tracked"
for round in $(seq "$rounds"); do
  for i in "${!arms[@]}"; do
    arm=${arms[$(((i + round) % ${#arms[@]}))]}
    case $arm in
      tables) apply_tables ;;
      daemon) daemon_start "$daemon" ;;
      before) daemon_start "$BEFORE" ;;
    esac
    tracked_before=$(tracked)
    echo "$round $arm 1 $(run_streams 1 "$arm-1-$round")" >>"$work/rows"
    echo "$round $arm 100 $(run_streams 100 "$arm-100-$round")" >>"$work/rows"
    echo "$arm $(($(tracked) - tracked_before))" >>"$work/tracked"
    case $arm in
      tables) remove_tables ;;
      daemon | before) daemon_stop ;;
    esac
  done
done

echo "unpinned streams, $rounds rounds of $seconds s, arms alternated (load $(cut -d' ' -f1-3 /proc/loadavg))"
echo "median [min-max] of the rounds; ratios are each round's arm / direct in the same round"
python3 - "$work/rows" <<'PY'
import collections, statistics, sys
rows = collections.defaultdict(dict)
for line in open(sys.argv[1]):
    round_, arm, streams, rate, cpu = line.split()
    rows[(arm, streams)][round_] = (float(rate), float(cpu))
def spread(values, digits=2):
    return f"{statistics.median(values):.{digits}f} [{min(values):.{digits}f}-{max(values):.{digits}f}]"
print(f"{'arm':8} {'streams':>7} {'Gbit/s':>22} {'CPU s/GiB':>20} {'rate / direct':>20} {'CPU / direct':>20}")
for arm in [a for a in ("direct", "tables", "daemon", "before") if (a, "1") in rows]:
    for streams in ("1", "100"):
        got, base = rows[(arm, streams)], rows[("direct", streams)]
        common = [r for r in got if r in base and base[r][0] > 0 and base[r][1] > 0]
        rate = spread([got[r][0] / base[r][0] for r in common])
        cpu = spread([got[r][1] / base[r][1] for r in common])
        print(f"{arm:8} {streams:>7} {spread([v[0] for v in got.values()]):>22} "
              f"{spread([v[1] for v in got.values()], 3):>20} {rate:>20} {cpu:>20}")
PY
echo "connections tracked during an arm's streams (most of a round): $(awk '{if ($2 > most[$1]) most[$1] = $2; seen[$1] = 1}
  END {for (arm in seen) printf "%s %d  ", arm, most[arm]}' "$work/tracked")"
if [ ${#profiling[@]} -gt 0 ]; then
  echo "share of the client's and server's samples in netfilter and policy-routing rules: median [min-max] of the rounds"
  for file in "$work"/perf/*; do
    perf report -i "$file" --comm bench_flow_peer --sort sym --stdio -q --percentage relative 2>/dev/null |
      awk -v run="$(basename "$file")" '
        $3 ~ /^(nf_|__nf_|nft_|__nft_|ipv4_conntrack|ipv6_conntrack|ipv4_confirm|ipv6_confirm|ipv6_defrag|nf_defrag|tproxy|fib_rules_lookup|fib4_rule|fib6_rule)/ {
          sub(/%/, "", $1); share += $1 }
        END { split(run, part, "-"); printf "%s %s %.2f\n", part[1], part[2], share }'
  done | python3 -c '
import collections, statistics, sys
shares = collections.defaultdict(list)
for line in sys.stdin:
    arm, streams, share = line.split()
    shares[(arm, streams)].append(float(share))
for (arm, streams), values in sorted(shares.items()):
    print(f"{arm:8} {streams:>7} {statistics.median(values):6.2f}% [{min(values):.2f}-{max(values):.2f}]")'
fi
echo "goal: daemon rate / direct >= 0.97 for 1 and 100 streams"

#!/usr/bin/env bash
# Placeholder DNS answers per second over UDP under dnsperf, beside dnsmasq answering a fixed
# record on the same machine. Needs a build (build/bench/bench_placeholder_dns) and dnsperf.
# Everything listens on 127.0.0.1 only and is stopped by its pid at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/lib/namespaces.sh
source bench/lib/namespaces.sh
seconds=${1:-10}
bench_begin vld

# A port free for both UDP and TCP on 127.0.0.1 (dnsmasq listens on both).
free_port() {
  python3 -c '
import socket
while True:
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("127.0.0.1", 0))
    port = udp.getsockname()[1]
    tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        tcp.bind(("127.0.0.1", port))
    except OSError:
        continue
    print(port)
    break
'
}
for i in $(seq 0 999); do echo "host$i.shop.sample.test A"; done >"$work/queries"

placeholder_port=$(free_port)
bench_start "$work/placeholder.out" build/bench/bench_placeholder_dns --serve "$placeholder_port"
dnsmasq_port=$(free_port)
bench_start "$work/dnsmasq.out" dnsmasq -k -C /dev/null -p "$dnsmasq_port" --listen-address=127.0.0.1 --bind-interfaces \
  --no-resolv --no-hosts --pid-file --address=/sample.test/198.18.64.1
bench_wait 5 "the placeholder server did not start" --show "$work/placeholder.out" listening "" udp "$placeholder_port"
bench_wait 5 "dnsmasq did not start" --show "$work/dnsmasq.out" listening "" udp "$dnsmasq_port"

for target in "placeholder:$placeholder_port" "dnsmasq:$dnsmasq_port"; do
  name=${target%%:*}
  port=${target##*:}
  dnsperf -s 127.0.0.1 -p "$port" -d "$work/queries" -l "$seconds" -c 4 -q 256 >"$work/$name.txt" 2>&1
  qps=$(awk '/Queries per second/ {print $4}' "$work/$name.txt")
  lost=$(awk '/Queries lost/ {print $3}' "$work/$name.txt")
  echo "$name: $qps queries per second, $lost lost"
done

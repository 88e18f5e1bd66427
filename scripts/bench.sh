#!/usr/bin/env bash
# Builds the benchmarks in the release build (build/, beside the programs) and runs each of them; the DNS
# comparison against dnsmasq under dnsperf runs last (scripts/bench-dns.sh). Figures go to standard output.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target vorlane_benchmarks
for program in build/bench/bench_*; do
  echo "== $(basename "$program")"
  "$program" "$@"
done
echo "== placeholder DNS over UDP beside dnsmasq"
bash scripts/bench-dns.sh

#!/usr/bin/env bash
# The package setup that the run and test commands begin with leaves the machine's own servers
# alone: a tinyproxy and a danted of this test, started on spare loopback ports before it, still
# run and answer after it (Debian's own stop commands would end every tinyproxy on the machine).
#
#   setup-leaves-servers-alone.sh SETUP-SCRIPT
set -euo pipefail
setup=$(readlink -f "$1")
for tool in tinyproxy danted curl python3; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool"; exit 77; }
done
work=$(mktemp -d)
pids=()
# shellcheck disable=SC2317  # run by the EXIT trap
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

spare_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
# Waits until something listens on 127.0.0.1:$1.
wait_for_port() {
  for _ in $(seq 1 100); do
    if python3 -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1)' "$1" 2>/dev/null; then
      return 0
    fi
    sleep 0.1
  done
  echo "nothing listens on port $1" >&2
  return 1
}

http_port=$(spare_port)
cat >"$work/tinyproxy.conf" <<CONF
Port $http_port
Listen 127.0.0.1
Timeout 30
Allow 127.0.0.1
LogLevel Critical
CONF
tinyproxy -d -c "$work/tinyproxy.conf" >/dev/null 2>&1 &
pids+=($!)
tinyproxy_pid=$!

socks_port=$(spare_port)
cat >"$work/danted.conf" <<CONF
logoutput: $work/danted.log
internal: 127.0.0.1 port = $socks_port
external: 127.0.0.1
clientmethod: none
socksmethod: none
user.privileged: root
user.unprivileged: nobody
client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }
socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8 command: connect }
CONF
danted -f "$work/danted.conf" -p "$work/danted.pid" >/dev/null 2>&1 &
pids+=($!)
danted_pid=$!

# A web server for the proxies to reach.
web_port=$(spare_port)
mkdir -p "$work/site" && echo here >"$work/site/index.html"
python3 -m http.server "$web_port" --bind 127.0.0.1 --directory "$work/site" >/dev/null 2>&1 &
pids+=($!)
for port in "$http_port" "$socks_port" "$web_port"; do wait_for_port "$port"; done

bash "$setup"

status=0
for entry in "tinyproxy:$tinyproxy_pid" "danted:$danted_pid"; do
  if ! kill -0 "${entry#*:}" 2>/dev/null; then
    echo "FAIL: the setup ended the test's ${entry%%:*}" >&2
    status=1
  fi
done
[ "$(curl -s --max-time 10 -x "http://127.0.0.1:$http_port" "http://127.0.0.1:$web_port/")" = here ] ||
  { echo "FAIL: the test's tinyproxy no longer answers" >&2; status=1; }
[ "$(curl -s --max-time 10 -x "socks5://127.0.0.1:$socks_port" "http://127.0.0.1:$web_port/")" = here ] ||
  { echo "FAIL: the test's danted no longer answers" >&2; status=1; }
exit "$status"

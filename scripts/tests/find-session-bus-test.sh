#!/usr/bin/env bash
# Finding a user's session bus from the user's own processes (scripts/find-session-bus.sh), in
# a PID namespace of the test's own, so that only the processes the test starts are there to be
# found. The user is nobody; its "desktop" is a few sleeping processes with the environment a
# session gives them, and its buses are sockets that Debian's python listens on. Each case starts its
# processes, asks as root (as the run command does), and ends them:
#   - the bus of the user's processes is found, a path one and an abstract one;
#   - where processes name different buses, the one the most of them name, and before that one
#     those on the caller's display name;
#   - never an address of another user's process, a socket another user owns or listens on
#     (also under an abstract name), a link to the user's socket, a socket that is not there,
#     another kind of address, or a value that would run something if it were ever evaluated
#     (and nothing is run);
#   - nothing at all: exit 1, nothing printed.
# Run as root; exits 77 (skipped) otherwise.
#
#   find-session-bus-test.sh FIND-SESSION-BUS
set -euo pipefail
script=$(readlink -f "$1")
[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root"; exit 77; }
for tool in unshare setpriv /usr/bin/python3; do command -v "$tool" >/dev/null || { echo "skipped: no $tool"; exit 77; }; done

if [ "${1:-}" != --inside ] && [ "${2:-}" != --inside ]; then
  exec unshare --pid --fork --mount-proc bash "$(readlink -f "$0")" "$script" --inside
fi

work=$(mktemp -d)
chmod 755 "$work"
pids=()
stop_all() {
  if [ ${#pids[@]} -gt 0 ]; then kill "${pids[@]}" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  pids=()
}
trap 'stop_all; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# A socket listening at $2 (or under the abstract name $2 when $3 is "abstract"), of user $1.
listen_as() {
  local user=$1 name=$2 kind=${3:-path}
  setpriv --reuid="$user" --regid="$user" --clear-groups /usr/bin/python3 -c '
import socket, sys, time
s = socket.socket(socket.AF_UNIX)
s.bind(("\0" + sys.argv[1]) if sys.argv[2] == "abstract" else sys.argv[1])
s.listen()
time.sleep(120)' "$name" "$kind" &
  pids+=($!)
  for _ in $(seq 100); do
    if [ "$kind" = abstract ]; then grep -q " @$name\$" /proc/net/unix && return 0; else [ -S "$name" ] && return 0; fi
    sleep 0.05
  done
  echo "no socket at $name" >&2
  exit 1
}
# A process of user $1 with the session's variables $2 (the bus) and $3 (the display).
process_as() {
  env -i DBUS_SESSION_BUS_ADDRESS="$2" ${3:+DISPLAY=$3} setpriv --reuid="$1" --regid="$1" --clear-groups sleep 120 &
  pids+=($!)
}
asked() { bash "$script" nobody "${1:-}"; }

mkdir -m 755 "$work/nobody"
chown 65534:65534 "$work/nobody"
session=$work/nobody/bus-a other=$work/nobody/bus-b roots=$work/root-bus
listen_as 65534 "$session"
listen_as 65534 "$other"
listen_as 0 "$roots"
listen_as 65534 "vl-test-bus-$$" abstract
# The user's bus is gone and another user listens under its name.
listen_as 0 "vl-test-other-bus-$$" abstract
sockets=${#pids[@]}
ln -s "$session" "$work/nobody/link"

# Each case: its processes ("USER BUS DISPLAY", "-" for no display, joined by "+"), the display
# asked about, and the address that must be found ("" for none).
evil="unix:path=$work/nobody/x\$(touch\${IFS}$work/ran),guid=1"
cases=(
  "a path bus|65534 unix:path=$session -|:0|unix:path=$session"
  "with a guid|65534 unix:path=$session,guid=0123abcd -||unix:path=$session,guid=0123abcd"
  "an abstract bus|65534 unix:abstract=vl-test-bus-$$ -||unix:abstract=vl-test-bus-$$"
  "the most named|65534 unix:path=$other - + 65534 unix:path=$session - + 65534 unix:path=$session -||unix:path=$session"
  "the display first|65534 unix:path=$other :7 + 65534 unix:path=$session :0 + 65534 unix:path=$session :0|:7|unix:path=$other"
  "another display counts as none|65534 unix:path=$other :8 + 65534 unix:path=$session - + 65534 unix:path=$session -|:7|unix:path=$session"
  "another user's process|0 unix:path=$session -||"
  "another user's socket|65534 unix:path=$roots -||"
  "a link to the socket|65534 unix:path=$work/nobody/link -||"
  "no socket there|65534 unix:path=$work/nobody/gone -||"
  "a tcp bus|65534 tcp:host=127.0.0.1,port=1 -||"
  "two addresses|65534 unix:path=$session;unix:path=$other -||"
  "a bus that is not listening|65534 unix:abstract=vl-test-none-$$ -||"
  "an abstract bus another user listens on|65534 unix:abstract=vl-test-other-bus-$$ -||"
  "the user's beside another user's|65534 unix:abstract=vl-test-other-bus-$$ - + 65534 unix:abstract=vl-test-other-bus-$$ - + 65534 unix:abstract=vl-test-bus-$$ -||unix:abstract=vl-test-bus-$$"
  "a value that would run something|65534 $evil -||"
  "a good one beside bad ones|65534 $evil - + 65534 unix:path=$roots - + 0 unix:path=$other - + 65534 unix:path=$session -||unix:path=$session"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name processes display expected <<<"$row"
  IFS='+' read -ra list <<<"$processes"
  for entry in "${list[@]}"; do
    read -r user bus shown <<<"$entry"
    [ "$shown" = - ] && shown=""
    process_as "$user" "$bus" "$shown"
  done
  # The processes have run their program (their environment is the one given) before asking.
  sleep 0.2
  status=0
  found=$(asked "$display") || status=$?
  if [ "$found" != "$expected" ]; then fail "$name: found '$found', expected '$expected'"; fi
  if [ -z "$expected" ] && [ "$status" -ne 1 ]; then fail "$name: exit status $status with nothing found"; fi
  # The processes of this case go; the sockets stay for the next.
  for pid in "${pids[@]:$sockets}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  pids=("${pids[@]:0:$sockets}")
done
[ ! -e "$work/ran" ] || fail "a bus address was run"
[ "$failures" -eq 0 ] || exit 1
echo "find-session-bus: all cases passed"

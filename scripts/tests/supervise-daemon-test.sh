#!/usr/bin/env bash
# The run command's supervisor (scripts/supervise-daemon.sh), first with a stand-in daemon that
# notes in a log when it starts, is told to end, and when it is run with --remove-divert (with
# or without --keep-guard):
#   1. a daemon that crashes has its divert removed with the guard kept, and is started again;
#   2. the pause file (routing off) stops it cleanly, lifts the guard once, and keeps it stopped;
#      its removal starts it again;
#   3. a daemon that ignores SIGTERM is killed after the grace period on a pause, and the guard
#      lifted;
#   4. SIGTERM to the supervisor (the app quit) stops the daemon and ends the supervisor, which
#      starts nothing more: a clean end leaves the guard to the daemon's own stop, a daemon that
#      had to be killed has its divert removed with the guard kept;
#   5. routing turned off as the app quits, or before the supervisor starts: the guard is lifted
#      and no daemon starts;
#   6. the waits are the policy file's, and a policy that lacks one starts nothing.
# Then, given the real daemon (and where this runs as root with nftables), in a network and a
# mount namespace of its own with a BPF file system of its own:
#   7. a SIGKILL of the daemon leaves the guard's table (and the pinned kernel programs, where
#      they load) and the daemon comes back; a pause removes them all; the supervisor told to end
#      leaves the guard again, and a pause file found as it ends lifts it.
#
#   supervise-daemon-test.sh SUPERVISOR [DAEMON ENGINE-VERSION]
set -euo pipefail
supervisor=$(readlink -f "$1")
real_daemon=${2:+$(readlink -f "$2")}
engine_version=${3:-}
work=$(mktemp -d)
supervisor_pid=""
cleanup() {
  if [ -n "$supervisor_pid" ]; then kill -TERM "$supervisor_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
log=$work/log

# The stand-in: what it does next comes from the file "next" (crash, ignore-term or run), read
# once at its start and then emptied.
cat >"$work/daemon" <<'DAEMON'
#!/bin/bash
here=$(dirname "$0")
if [ "${1:-}" = --remove-divert ]; then
  if [ "${2:-}" = --keep-guard ]; then echo "removed, guard kept" >>"$here/log"; else echo "removed, guard lifted" >>"$here/log"; fi
  exit 0
fi
next=$(cat "$here/next" 2>/dev/null || true)
: >"$here/next"
echo "started $*" >>"$here/log"
case "$next" in
  crash) exit 3 ;;
  ignore-term) trap 'echo term >>"$here/log"' TERM ;;
  *) trap 'echo term >>"$here/log"; exit 0' TERM ;;
esac
while :; do sleep 0.05; done
DAEMON
chmod +x "$work/daemon"

fail() { echo "FAIL: $*" >&2; echo "log:" >&2; cat "$log" >&2 2>/dev/null; exit 1; }
count() { local n; n=$(grep -c "^$1" "$log" 2>/dev/null); echo "${n:-0}"; }
# Waits (up to 20 s) until the log holds $2 lines that begin with $1.
await() {
  for _ in $(seq 1 400); do
    [ "$(count "$1")" -ge "$2" ] && return 0
    sleep 0.05
  done
  fail "waited for $2 lines of '$1'"
}
lines() { wc -l <"$log"; }
# The last line of the log.
last() { tail -n 1 "$log"; }

start_supervisor() {
  : >"$log"
  VORLANE_SUPERVISOR_POLL=0.05 VORLANE_SUPERVISOR_GRACE_TENTHS=10 bash "$supervisor" "$@" 2>>"$work/supervisor.err" &
  supervisor_pid=$!
}
# Sends SIGTERM, as the run command does when the app has quit, and waits for the end.
end_supervisor() {
  kill -TERM "$supervisor_pid"
  for _ in $(seq 1 200); do kill -0 "$supervisor_pid" 2>/dev/null || break; sleep 0.05; done
  kill -0 "$supervisor_pid" 2>/dev/null && fail "the supervisor did not end"
  wait "$supervisor_pid" || fail "the supervisor ended with an error"
  supervisor_pid=""
}
daemon_runs() { pgrep -f "^/bin/bash $work/daemon --flow-source" >/dev/null; }

echo crash >"$work/next"
start_supervisor "$work/daemon" "$work/paused" --flow-source linux

# 1. The crash: its divert removed with the guard kept, then started again, with its arguments.
await started 2
[ "$(sed -n 1p "$log")" = "started --flow-source linux" ] || fail "the daemon was not given its arguments"
[ "$(sed -n 2p "$log")" = "removed, guard kept" ] || fail "a crash was not followed by a removal that keeps the guard"

# 2. Paused: told to end, the guard lifted once, not restarted while the file is there (however
# often it is looked at); then started again.
touch "$work/paused"
await term 1
await "removed, guard lifted" 1
[ "$(last)" = "removed, guard lifted" ] || fail "the guard was lifted before the daemon ended"
sleep 0.5
daemon_runs && fail "the paused daemon still runs"
[ "$(count "removed, guard lifted")" -eq 1 ] || fail "the guard was lifted more than once in one pause"
before=$(lines)
rm "$work/paused"
await started 3
[ "$(sed -n "$((before + 1))p" "$log")" = "started --flow-source linux" ] || fail "something ran between the pause and the start"
[ "$(count "removed, guard kept")" -eq 1 ] || fail "a clean stop was treated as a crash"

# 3. A daemon that ignores SIGTERM: the next run is one (after a pause and its lifting), and a
# pause kills it after the grace period and lifts the guard once it has ended.
echo ignore-term >"$work/next"
touch "$work/paused"
await "removed, guard lifted" 2
rm "$work/paused"
await started 4
touch "$work/paused"
await term 3
await "removed, guard lifted" 3
[ "$(last)" = "removed, guard lifted" ] || fail "the guard was lifted before the daemon ended"
[ "$(count "removed, guard kept")" -eq 1 ] || fail "a pause kept the guard"
rm "$work/paused"
await started 5

# 4. The app quit: the daemon ends cleanly, nothing is removed (its own stop keeps the guard),
# and nothing starts again.
end_supervisor
[ "$(count term)" -eq 4 ] || fail "the daemon was not told to end"
[ "$(count started)" -eq 5 ] || fail "a daemon started after the supervisor was told to end"
[ "$(count removed)" -eq 4 ] || fail "a clean end at the app's quit had its divert removed"
daemon_runs && fail "a daemon outlived its supervisor"
# ... and one that has to be killed has its divert removed, the guard kept.
echo ignore-term >"$work/next"
start_supervisor "$work/daemon" "$work/paused" --flow-source linux
await started 1
end_supervisor
[ "$(cat "$log")" = "started --flow-source linux
term
removed, guard kept" ] || fail "a daemon killed at the app's quit did not leave the guard alone"

# 5. Routing turned off as the app quits (the pause file and the SIGTERM at once), and a pause
# file already there when the supervisor starts: the guard is lifted, no daemon starts.
start_supervisor "$work/daemon" "$work/paused" --flow-source linux
await started 1
touch "$work/paused"
end_supervisor
[ "$(last)" = "removed, guard lifted" ] || fail "routing turned off as the app quit left the guard"
[ "$(count "removed, guard lifted")" -eq 1 ] || fail "the guard was lifted more than once"
start_supervisor "$work/daemon" "$work/paused" --flow-source linux
await "removed, guard lifted" 1
sleep 0.5
end_supervisor
[ "$(cat "$log")" = "removed, guard lifted" ] || fail "a paused start ran the daemon, or lifted the guard more than once"
rm "$work/paused"

# 6. The waits come from the policy file (extension/supervision.conf beside the script's folder):
# a copy of the supervisor beside a policy of its own waits as that says after a quick crash, and
# one beside a policy that lacks a number starts nothing.
mkdir -p "$work/tree/scripts" "$work/tree/extension"
cp "$supervisor" "$work/tree/scripts/supervise-daemon.sh"
policy="restart_first_wait=7
restart_last_wait=40
quick_exit=5"
echo "$policy
stop_grace=1" >"$work/tree/extension/supervision.conf"
echo crash >"$work/next"
: >"$work/policy.err"
: >"$log"
bash "$work/tree/scripts/supervise-daemon.sh" "$work/daemon" "$work/paused" 2>>"$work/policy.err" &
supervisor_pid=$!
await "removed, guard kept" 1
for _ in $(seq 1 400); do grep -q "starting it again in 7 s" "$work/policy.err" && break; sleep 0.05; done
grep -q "starting it again in 7 s" "$work/policy.err" || fail "the supervisor did not wait as its policy says"
end_supervisor
echo "$policy" >"$work/tree/extension/supervision.conf"
: >"$log"
status=0
bash "$work/tree/scripts/supervise-daemon.sh" "$work/daemon" "$work/paused" 2>>"$work/policy.err" || status=$?
[ "$status" -eq 1 ] || fail "a supervisor without a whole policy ended with $status"
grep -q "names no whole number of seconds for stop_grace" "$work/policy.err" || fail "the missing number was not named"
[ ! -s "$log" ] || fail "a supervisor without a whole policy ran the daemon"
echo "supervisor: the stand-in's cases passed"

# 7. The real daemon in namespaces of the test's own.
if [ -z "$real_daemon" ]; then echo "supervisor: no daemon given, the namespace case is left out"; exit 0; fi
[ -n "$engine_version" ] || { echo "supervisor: the daemon is given without the engine version it speaks" >&2; exit 2; }
if [ "$(id -u)" -ne 0 ] || ! command -v nft >/dev/null || ! command -v unshare >/dev/null; then
  echo "supervisor: the namespace case needs root, nft and unshare: left out"
  exit 0
fi
ns=vl-supervise-$$
ip netns add "$ns"
trap 'cleanup; ip netns del "$ns" 2>/dev/null || true' EXIT
mkdir -p "$work/real"
chmod 755 "$work" "$work/real"
cat >"$work/real/inside.sh" <<'INSIDE'
#!/bin/bash
# Runs in the test's network and mount namespaces: a BPF file system of their own, the
# supervisor with the real daemon, and the steps of case 7.
set -euo pipefail
supervisor=$1 daemon=$2 here=$3 engine_version=$4
mount -t bpf bpf /sys/fs/bpf 2>/dev/null || true
ip link set lo up
fail() { echo "FAIL: $*" >&2; nft list ruleset >&2 || true; cat "$here/supervisor.err" >&2 || true; exit 1; }
printf '{"engineVersion": %s, "allowedUids": [0]}\n' "$engine_version" >"$here/extension.json"
guard() { nft list table inet vorlane_guard >/dev/null 2>&1; }
divert() { nft list table inet vorlane >/dev/null 2>&1; }
pinned() { [ -n "$(ls -A /sys/fs/bpf/vorlane 2>/dev/null)" ]; }
# The supervisor's own daemon: other tests run daemons of the same build at the same time, in
# namespaces of their own but with their processes in sight.
daemon_pid() { pgrep -P "$supervisor_pid" -f "^$daemon --state-dir" | head -n 1; }
within() {
  local tenths=$1; shift
  for _ in $(seq 1 "$tenths"); do "$@" && return 0; sleep 0.1; done
  return 1
}
not() { ! "$@"; }
VORLANE_SUPERVISOR_POLL=0.1 bash "$supervisor" "$daemon" "$here/paused" --state-dir "$here/state" \
  --config "$here/extension.json" --socket "$here/engine.sock" --flow-source linux 2>"$here/supervisor.err" &
supervisor_pid=$!
within 600 divert || fail "the daemon never put its divert in place"
within 100 guard || fail "the daemon runs without the guard"
pins=no
if pinned; then pins=yes; fi
echo "the daemon diverts; the guard is in place; kernel programs pinned: $pins"
first=$(daemon_pid)
kill -KILL "$first"
# Until the next start the divert is gone and the guard holds; the next start takes over.
within 600 not divert || fail "the killed daemon's divert was not removed"
guard || fail "a crash lifted the guard"
[ "$pins" = no ] || pinned || fail "a crash unpinned the kernel programs"
within 600 divert || fail "the daemon did not come back after the crash"
[ "$(daemon_pid)" != "$first" ] || fail "the same daemon still runs"
echo "after a SIGKILL: the guard stayed, the daemon came back"
touch "$here/paused"
within 600 not guard || fail "a pause left the guard"
within 100 not pinned || fail "a pause left the kernel programs pinned"
divert && fail "a pause left the divert"
[ -z "$(daemon_pid)" ] || fail "the paused daemon runs"
echo "after a pause: no divert, no guard, nothing pinned"
rm "$here/paused"
within 600 divert || fail "the daemon did not start again after the pause"
kill -TERM "$supervisor_pid"
wait "$supervisor_pid" || fail "the supervisor ended with an error"
divert && fail "the app's quit left the divert"
guard || fail "the app's quit lifted the guard"
[ "$pins" = no ] || pinned || fail "the app's quit unpinned the kernel programs"
echo "after the app's quit: the guard stays"
# Routing turned off as the app quits: the next supervisor finds the pause file and lifts it.
touch "$here/paused"
bash "$supervisor" "$daemon" "$here/paused" --flow-source linux 2>>"$here/supervisor.err" &
supervisor_pid=$!
within 600 not guard || fail "a pause file found at the start left the guard"
kill -TERM "$supervisor_pid"
wait "$supervisor_pid" || fail "the supervisor ended with an error"
pinned && fail "a pause file found at the start left the kernel programs pinned"
echo "a pause file at the start: no guard, nothing pinned"
INSIDE
chmod 755 "$work/real/inside.sh"
ip netns exec "$ns" unshare -m bash "$work/real/inside.sh" "$supervisor" "$real_daemon" "$work/real" "$engine_version" ||
  fail "the real daemon under the supervisor (above)"
echo "supervisor: all cases passed"

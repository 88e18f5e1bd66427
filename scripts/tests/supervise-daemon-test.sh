#!/usr/bin/env bash
# The run command's supervisor (scripts/supervise-daemon.sh) with a stand-in daemon that notes
# in a log when it starts, is told to end, and when it is run with --remove-divert:
#   1. a daemon that crashes is followed by --remove-divert and started again;
#   2. the pause file stops it cleanly (nothing to remove) and keeps it stopped; its removal
#      starts it again;
#   3. a daemon that ignores SIGTERM is killed after the grace period, and its divert removed;
#   4. SIGTERM to the supervisor stops the daemon and ends the supervisor, which starts nothing
#      more.
#
#   supervise-daemon-test.sh SUPERVISOR
set -euo pipefail
supervisor=$(readlink -f "$1")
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
if [ "${1:-}" = --remove-divert ]; then echo removed >>"$here/log"; exit 0; fi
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

fail() { echo "FAIL: $*" >&2; echo "log:" >&2; cat "$log" >&2; exit 1; }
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

echo crash >"$work/next"
VORLANE_SUPERVISOR_POLL=0.05 VORLANE_SUPERVISOR_GRACE_TENTHS=10 bash "$supervisor" "$work/daemon" "$work/paused" --flow-source linux 2>"$work/supervisor.err" &
supervisor_pid=$!

# 1. The crash: its divert removed, then started again, with its arguments.
await started 2
[ "$(sed -n 1p "$log")" = "started --flow-source linux" ] || fail "the daemon was not given its arguments"
[ "$(sed -n 2p "$log")" = removed ] || fail "no --remove-divert between the crash and the next start"

# 2. Paused: told to end, not restarted while the file is there; then started again.
touch "$work/paused"
await term 1
for _ in $(seq 1 100); do pgrep -f "^/bin/bash $work/daemon --flow-source" >/dev/null || break; sleep 0.05; done
pgrep -f "^/bin/bash $work/daemon --flow-source" >/dev/null && fail "the paused daemon still runs"
before=$(lines)
rm "$work/paused"
await started 3
[ "$(count removed)" -eq 1 ] || fail "a clean stop had its divert removed"
[ "$(sed -n "$((before + 1))p" "$log")" = "started --flow-source linux" ] || fail "something ran between the pause and the start"

# 3. A daemon that ignores SIGTERM: the next run is one (after a pause and its lifting), and a
# pause kills it after the grace period and removes what it left.
echo ignore-term >"$work/next"
touch "$work/paused"
await term 2
rm "$work/paused"
await started 4
touch "$work/paused"
await term 3
await removed 2
[ "$(tail -n 1 "$log")" = removed ] || fail "the divert was removed before the daemon ended"
rm "$work/paused"
await started 5

# 4. The supervisor told to end: the daemon ends cleanly, and nothing starts again.
kill -TERM "$supervisor_pid"
for _ in $(seq 1 200); do kill -0 "$supervisor_pid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$supervisor_pid" 2>/dev/null && fail "the supervisor did not end"
wait "$supervisor_pid" || fail "the supervisor ended with an error"
supervisor_pid=""
[ "$(count term)" -eq 4 ] || fail "the daemon was not told to end"
[ "$(count started)" -eq 5 ] || fail "a daemon started after the supervisor was told to end"
[ "$(count removed)" -eq 2 ] || fail "a clean end had its divert removed"
pgrep -f "^/bin/bash $work/daemon" >/dev/null && fail "a daemon outlived its supervisor"
echo "supervisor: all cases passed"

#!/usr/bin/env bash
# Keeps the Vorlane daemon running, as root, for the run command where systemd does not run:
#   - starts DAEMON with the given arguments and starts it again whenever it ends by itself
#     (a crash, a kill, an error exit), after a wait that doubles from restart_first_wait up to
#     restart_last_wait while it keeps ending within quick_exit of its start;
#   - after a daemon that did not end cleanly, runs `DAEMON --remove-divert --keep-guard` before
#     anything else: what it diverted goes, and the kernel guard stays, so that pinned apps and
#     proxied or blocked sites stay offline until the daemon is back (as the daemon's own clean
#     stop leaves it);
#   - while PAUSE-FILE exists (the app, as its user, creates it to turn routing off, for a
#     pause or its own removal, and removes it to resume), stops the daemon, keeps it stopped
#     and runs `DAEMON --remove-divert`: the guard is lifted and the kernel programs unpinned,
#     and every app uses the regular connection;
#   - on SIGTERM, SIGINT or SIGHUP (the app quit) stops the daemon (SIGTERM, SIGKILL stop_grace
#     later) and ends: the guard stays, as after a crash, unless routing is off (PAUSE-FILE exists).
# The waits are the policy every supervisor of the daemon follows (extension/supervision.conf,
# read as this starts; it also says what each end does to the guard).
#
#   supervise-daemon.sh DAEMON PAUSE-FILE [DAEMON-ARGUMENTS...]
set -uo pipefail
daemon=$1 pause_file=$2
shift 2
say() { echo "supervisor: $*" >&2; }

policy_file=$(dirname "$(readlink -f "$0")")/../extension/supervision.conf
# The whole number of seconds the policy gives $1.
policy() {
  local value
  value=$(sed -n "s/^$1=\([0-9][0-9]*\)\$/\1/p" "$policy_file" 2>/dev/null | tail -n 1)
  [ -n "$value" ] || { say "$policy_file names no whole number of seconds for $1"; return 1; }
  echo "$value"
}
first_wait=$(policy restart_first_wait) && last_wait=$(policy restart_last_wait) &&
  quick_exit=$(policy quick_exit) && stop_grace=$(policy stop_grace) || exit 1

# Tests shorten how often the pause file is looked at and the grace period (in tenths of a second).
poll=${VORLANE_SUPERVISOR_POLL:-0.5}
grace_tenths=${VORLANE_SUPERVISOR_GRACE_TENTHS:-$((stop_grace * 10))}

child="" ending=0
# The wait under way returns at once; the loop then stops the daemon (one SIGTERM, as systemd
# sends it).
# shellcheck disable=SC2317  # run by the signals' trap
on_signal() { ending=1; }
trap on_signal TERM INT HUP

# Waits $1 seconds, or less when a signal comes.
pause_for() {
  sleep "$1" &
  wait $! 2>/dev/null || true
}

# What a daemon that did not end cleanly may have left; the guard stays.
remove_divert() {
  "$daemon" --remove-divert --keep-guard || say "removing the divert failed"
}

# Routing turned off: the divert, the guard and the pinned kernel programs go. Done once each
# time routing goes off (`lifted` is cleared when the daemon starts again).
lifted=0
lift_guard() {
  [ "$lifted" -eq 0 ] || return 0
  lifted=1
  say "routing is off: lifting the guard"
  "$daemon" --remove-divert || say "lifting the guard failed"
}

paused() { [ -e "$pause_file" ] || [ -L "$pause_file" ]; }

# Ends the running daemon: SIGTERM, then SIGKILL after the grace period.
stop_child() {
  kill -TERM "$child" 2>/dev/null || true
  local waited=0
  while kill -0 "$child" 2>/dev/null && [ "$waited" -lt "$grace_tenths" ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  kill -KILL "$child" 2>/dev/null || true
}

backoff=$first_wait
while [ "$ending" -eq 0 ]; do
  if paused; then
    lift_guard
    pause_for "$poll"
    continue
  fi
  started=$SECONDS
  lifted=0
  "$daemon" "$@" &
  child=$!
  while [ "$ending" -eq 0 ] && kill -0 "$child" 2>/dev/null; do
    if paused; then
      say "paused: stopping the daemon"
      stop_child
      break
    fi
    pause_for "$poll"
  done
  if [ "$ending" -eq 1 ]; then stop_child; fi
  wait "$child" 2>/dev/null
  code=$?
  child=""
  # Routing turned off while the daemon ran, or as the app quit: everything it left goes.
  if paused; then
    lift_guard
    continue
  fi
  if [ "$code" -ne 0 ]; then
    say "the daemon ended abnormally (status $code): removing its divert, keeping the guard"
    remove_divert
  fi
  [ "$ending" -eq 0 ] || break
  if [ $((SECONDS - started)) -lt "$quick_exit" ]; then
    say "the daemon ended within $quick_exit s of its start: starting it again in $backoff s"
    pause_for "$backoff"
    backoff=$((backoff * 2 > last_wait ? last_wait : backoff * 2))
  else
    backoff=$first_wait
    say "the daemon ended: starting it again"
  fi
done
# Told to end while routing is off.
if paused; then lift_guard; fi
exit 0

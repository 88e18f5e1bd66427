#!/usr/bin/env bash
# Runs a command on a private virtual display (Xvfb) with a tray host (trayer) running, then
# stops both by their pids.
set -euo pipefail
workdir=$(mktemp -d)
xvfb_pid=""; trayer_pid=""
cleanup() {
  [ -n "$trayer_pid" ] && kill "$trayer_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$workdir"
}
trap cleanup EXIT
exec 3>"$workdir/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$workdir/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$workdir/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$workdir/display")"
trayer --edge top --align right --width 10 >"$workdir/trayer.log" 2>&1 &
trayer_pid=$!
export QT_QPA_PLATFORM=xcb VORLANE_TRAY_HOST=1
"$@"

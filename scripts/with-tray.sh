#!/usr/bin/env bash
# Runs a command on a private virtual display (Xvfb) with a tray host (trayer) running, then
# stops both by their pids.
set -euo pipefail
source "$(dirname "$0")/virtual-display.sh"
start_virtual_display 1024x768x24
trayer --edge top --align right --width 10 >"$workdir/trayer.log" 2>&1 &
helper_pids+=($!)
export QT_QPA_PLATFORM=xcb VORLANE_TRAY_HOST=1
"$@"

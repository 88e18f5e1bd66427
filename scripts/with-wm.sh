#!/usr/bin/env bash
# Runs a command on a private virtual display (Xvfb) with a window manager (openbox) running,
# then stops both by their pids.
set -euo pipefail
source "$(dirname "$0")/virtual-display.sh"
start_virtual_display 1280x800x24
# An empty configuration folder: openbox's defaults, nothing of the machine's user.
export XDG_CONFIG_HOME="$workdir/config" HOME="$workdir"
openbox --sm-disable >"$workdir/openbox.log" 2>&1 &
helper_pids+=($!)
# The window manager has taken over once it names itself on the root window.
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.05; done
export QT_QPA_PLATFORM=xcb VORLANE_WINDOW_MANAGER=1
"$@"

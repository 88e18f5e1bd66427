#!/usr/bin/env bash
# Builds and starts the desktop app. The app runs the daemon itself (its development
# supervisor: the daemon starts, is restarted when it stops, and stops with the app), as the
# user who runs this. Without a display the app runs headless (offscreen, no window, no tray).
#
# The daemon diverts none of this machine's traffic unless VORLANE_FLOW_SOURCE=linux is set
# (as root): tests and CI never set it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# A unity build, as CI builds these programs: about a third of the compile time of one file at a time.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORLANE_UNITY=ON >/dev/null
targets=(vorlane)
if cmake --build build --target help | grep -q '^vorlane-extension:'; then targets+=(vorlane-extension); fi
cmake --build build --target "${targets[@]}"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
  echo "run: no display; the app and its daemon run headless (Ctrl+C stops both)" >&2
fi
export VORLANE_ENGINE=supervise
exec build/app/vorlane "$@"

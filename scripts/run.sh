#!/usr/bin/env bash
# Builds Vorlane, installs it (under /usr/local; the polkit action under /usr/share) and starts
# the app, which routes this machine's traffic:
#   - where systemd runs, the app (as the user who ran sudo, else as root) installs the service
#     once through its helper (the password prompt of its own polkit action) and talks to it;
#   - where it does not, the app runs as root and supervises a root daemon with the Linux flow
#     source itself, removing its divert should the daemon die.
# VORLANE_DEMO=1 runs the app with its simulated engine instead, installing and routing nothing.
# Without a display the app runs headless (offscreen, no window, no tray).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# A unity build, as CI builds these programs: about a third of the compile time of one file at a time.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORLANE_UNITY=ON >/dev/null
cmake --build build --target vorlane vorlane-extension vorlanectl
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
  echo "run: no display; the app runs headless (Ctrl+C stops it)" >&2
fi
if [ "${VORLANE_DEMO:-}" = 1 ]; then
  exec build/app/vorlane "$@"
fi
[ "$(id -u)" -eq 0 ] || { echo "run: installing and routing need root (sudo bash scripts/run.sh)" >&2; exit 1; }
cmake --install build --prefix /usr/local >/dev/null
echo "run: installed; vorlanectl --help explains the command line" >&2
if [ -d /run/systemd/system ]; then
  if [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
    exec runuser -u "$SUDO_USER" -- /usr/local/bin/vorlane "$@"
  fi
  exec /usr/local/bin/vorlane "$@"
fi
echo "run: no systemd here: the app supervises a root daemon that diverts this machine's traffic" >&2
export VORLANE_ENGINE=supervise VORLANE_FLOW_SOURCE=linux
export VORLANE_EXTENSION_BINARY=/usr/local/libexec/vorlane/vorlane-extension
exec /usr/local/bin/vorlane "$@"

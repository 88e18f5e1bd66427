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
# A unity build, as CI builds these programs: about a third of the compile time of one file at a
# time. Its lines go to a log; only a failure shows them.
mkdir -p build
echo "run: building Vorlane (minutes the first time; the log is build/run-build.log)" >&2
if ! { cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORLANE_UNITY=ON &&
       cmake --build build --target vorlane vorlane-extension vorlanectl; } >build/run-build.log 2>&1; then
  tail -n 40 build/run-build.log >&2
  echo "run: the build failed; the whole log is build/run-build.log" >&2
  exit 1
fi

# The private runtime folder of user $1, which Qt wants and sudo or a bare root shell leave unset:
# the session's own where there is one, else a new one only that user can enter.
runtime_folder() {
  local uid
  uid=$(id -u "$1")
  if [ -d "/run/user/$uid" ]; then
    echo "/run/user/$uid"
  else
    local folder
    folder=$(mktemp -d -t "vorlane-runtime-$uid.XXXXXX")
    chown "$uid" "$folder"
    echo "$folder"
  fi
}
tray_line() {
  echo "run: Vorlane keeps running in the tray when its window closes; quit it from the tray icon's menu or with Ctrl+C here" >&2
}
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
  echo "run: no display; the app runs headless (Ctrl+C stops it)" >&2
fi
if [ "${VORLANE_DEMO:-}" = 1 ]; then
  [ -n "${XDG_RUNTIME_DIR:-}" ] || export XDG_RUNTIME_DIR="$(runtime_folder "$(id -un)")"
  tray_line
  exec build/app/vorlane "$@"
fi
[ "$(id -u)" -eq 0 ] || { echo "run: installing and routing need root (sudo bash scripts/run.sh)" >&2; exit 1; }
cmake --install build --prefix /usr/local >/dev/null
echo "run: installed; vorlanectl --help explains the command line" >&2
if [ -d /run/systemd/system ]; then
  if [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
    tray_line
    exec runuser -u "$SUDO_USER" -- env XDG_RUNTIME_DIR="$(runtime_folder "$SUDO_USER")" /usr/local/bin/vorlane "$@"
  fi
  [ -n "${XDG_RUNTIME_DIR:-}" ] || export XDG_RUNTIME_DIR="$(runtime_folder root)"
  tray_line
  exec /usr/local/bin/vorlane "$@"
fi
echo "run: no systemd here: the app supervises a root daemon that diverts this machine's traffic" >&2
export VORLANE_ENGINE=supervise VORLANE_FLOW_SOURCE=linux
export VORLANE_EXTENSION_BINARY=/usr/local/libexec/vorlane/vorlane-extension
[ -n "${XDG_RUNTIME_DIR:-}" ] || export XDG_RUNTIME_DIR="$(runtime_folder root)"
tray_line
exec /usr/local/bin/vorlane "$@"

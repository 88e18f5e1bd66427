#!/usr/bin/env bash
# Builds the engine daemon and vorlanectl and runs the daemon in the foreground, as root, for
# development. It takes no flows: it answers vorlanectl and the app, checks proxies and runs
# browser gateways, and diverts none of the machine's traffic. Ctrl-C stops it. Extra arguments
# go to the daemon (see its --help).
#
# Its files lie in a folder of root's own, /var/lib/vorlane-dev (state folder, configuration,
# control socket), never in this clone: the daemon keeps proxy passwords in its state folder and
# refuses one that a user may change, as every folder of a user's clone is. Remove that folder
# to start afresh.
set -euo pipefail
cd "$(dirname "$0")/.."
run=/var/lib/vorlane-dev
if [ "$(id -u)" -ne 0 ]; then
  echo "run-daemon: run it as root (sudo bash scripts/run-daemon.sh): the daemon keeps its files in $run" >&2
  exit 1
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORLANE_UNITY=ON >/dev/null
cmake --build build --target vorlane-extension vorlanectl
# Root's own, open to others only for passage to the socket.
[ -L "$run" ] && { echo "run-daemon: $run is a link: remove it" >&2; exit 1; }
# shellcheck disable=SC2174  # the mode is for this folder alone: /var/lib is the system's
mkdir -p -m 0755 "$run"
if [ "$(stat -c '%u %a' "$run")" != "0 755" ]; then
  echo "run-daemon: $run must be root's, mode 0755: remove it, or give it to root with that mode" >&2
  exit 1
fi
if [ ! -f "$run/extension.json" ]; then
  # The user who started the script through sudo (root otherwise) may talk to the daemon.
  # The engine version the build's programs speak, as its configure wrote it.
  engine_version=$(cat build/engine-version)
  printf '{"engineVersion": %s, "allowedUids": [%s]}\n' "$engine_version" "$(id -u "${SUDO_USER:-root}")" >"$run/extension.json"
fi
echo "control socket: $run/engine.sock   try: build/tools/vorlanectl --socket $run/engine.sock status"
exec build/extension/vorlane-extension --state-dir "$run/state" --config "$run/extension.json" \
  --socket "$run/engine.sock" --flow-source none "$@"

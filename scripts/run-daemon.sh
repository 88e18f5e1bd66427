#!/usr/bin/env bash
# Builds the engine daemon and vorlanectl and runs the daemon in the foreground, its files in
# build/daemon-run (state folder, configuration, control socket). It takes no flows: it answers
# vorlanectl and the app, checks proxies and runs browser gateways, and diverts none of the
# machine's traffic. Ctrl-C stops it. Extra arguments go to the daemon (see its --help).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORLANE_UNITY=ON >/dev/null
cmake --build build --target vorlane-extension vorlanectl
run="$PWD/build/daemon-run"
mkdir -p "$run"
if [ ! -f "$run/extension.json" ]; then
  # The user who started the script (through sudo, or themselves) may talk to the daemon.
  echo "{\"engineVersion\": 10, \"allowedUids\": [$(id -u "${SUDO_USER:-$(id -un)}")]}" > "$run/extension.json"
fi
echo "control socket: $run/engine.sock   try: build/tools/vorlanectl --socket $run/engine.sock status"
exec build/extension/vorlane-extension --state-dir "$run/state" --config "$run/extension.json" \
  --socket "$run/engine.sock" --flow-source none "$@"

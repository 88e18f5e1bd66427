#!/usr/bin/env bash
# Runs a command with a private session bus and an unlocked gnome-keyring (the Secret Service),
# in a temporary HOME that is removed afterwards.
set -euo pipefail
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# shellcheck disable=SC2016  # expanded by the inner shell
exec dbus-run-session -- bash -c '
  eval "$(echo password | gnome-keyring-daemon --unlock --components=secrets)"
  export VORLANE_KEYRING_READY=1
  "$@"
  status=$?
  kill "$GNOME_KEYRING_PID" 2>/dev/null || true
  exit $status' keyring "$@"

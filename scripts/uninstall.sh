#!/usr/bin/env bash
# Removes what scripts/run.sh installed, as root:
#   - the Vorlane service: where systemd runs, through its helper (stopped and disabled, its
#     divert and guard removed, the unit, /etc/vorlane/extension.json and the engine's files in
#     /var/lib/vorlane removed); elsewhere its divert, its guard and its pinned kernel programs
#     are removed and the same files deleted;
#   - the programs under /usr/local and the polkit action, as the build's install manifest
#     lists them (build/install_manifest.txt), and Vorlane's own folders among theirs
#     (/usr/local/libexec/vorlane, /usr/local/lib/vorlane; /usr/local/libexec too when it is
#     left empty);
#   - what the run command and the app leave in users' runtime folders where systemd does not
#     run: the request that keeps routing off (/run/user/UID/vorlane-paused) and the runtime
#     folders the run command made (vorlane-runtime-UID.* in $TMPDIR, else /tmp).
# It keeps what the app keeps in each user's account: the app's own uninstall (Settings,
# Uninstall Vorlane) removes the keyring's proxy passwords and offers to delete
# ~/.config/Vorlane, ~/.local/share/Vorlane and ~/.cache/Vorlane. Run that first.
# VORLANE_BUILD_DIR names another build folder than build/.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "uninstall: removing Vorlane needs root: sudo bash scripts/uninstall.sh" >&2; exit 1; }
build=${VORLANE_BUILD_DIR:-build}
manifest=$build/install_manifest.txt
libexec=/usr/local/libexec/vorlane
config=/etc/vorlane/extension.json
state=/var/lib/vorlane
say() { echo "uninstall: $*" >&2; }

# A run command whose app still runs keeps its daemon under its supervisor: that one goes first.
if [ -e /run/vorlane-supervisor.lock ]; then
  exec 9</run/vorlane-supervisor.lock
  flock -n 9 || { say "Vorlane is running (started by scripts/run.sh): quit it first, then run this again"; exit 1; }
  exec 9<&-
fi

if [ -d /run/systemd/system ] && [ -x "$libexec/vorlane-service-helper" ]; then
  say "removing the Vorlane service"
  "$libexec/vorlane-service-helper" uninstall
else
  if [ -x "$libexec/vorlane-extension" ]; then "$libexec/vorlane-extension" --remove-divert || true; fi
fi
rm -f "$config"
rmdir "$(dirname "$config")" 2>/dev/null || true
rm -rf "$state" /run/vorlane /run/vorlane-supervisor.lock

# The installed files: those the manifest lists, else those this version installs.
files=()
if [ -f "$manifest" ]; then
  mapfile -t files <"$manifest"
else
  files=(/usr/local/bin/vorlane /usr/local/bin/vorlanectl /usr/share/polkit-1/actions/com.vorlane.app.service.policy)
  if [ -d "$libexec" ]; then mapfile -t -O "${#files[@]}" files < <(find "$libexec" -type f); fi
fi
removed=0
folders=("$libexec")
for file in "${files[@]}"; do
  [ -n "$file" ] || continue
  if [ -e "$file" ] || [ -L "$file" ]; then
    rm -f "$file"
    removed=$((removed + 1))
  fi
  # A folder of Vorlane's own (the modules' /usr/local/lib/vorlane), not one it shares.
  case "$(dirname "$file")" in */vorlane) folders+=("$(dirname "$file")") ;; esac
done
for folder in "${folders[@]}"; do rmdir "$folder" 2>/dev/null || true; done
# The install made /usr/local/libexec for the service's programs (Debian has none): it goes when
# nothing else is in it.
rmdir "$(dirname "$libexec")" 2>/dev/null || true

# Left in users' runtime folders where systemd does not run. /run/user is root's: a user can
# put nothing there but inside a folder of their own, and removing a name never follows it.
rm -f /run/user/[0-9]*/vorlane-paused
find "${TMPDIR:-/tmp}" -mindepth 1 -maxdepth 1 -type d -name 'vorlane-runtime-[0-9]*.*' -exec rm -rf --one-file-system -- {} +
say "removed $removed installed files, the service's configuration ($config) and its state ($state)"
say "kept: each user's ~/.config/Vorlane, ~/.local/share/Vorlane and ~/.cache/Vorlane (the app's own uninstall offers to delete them), and this source folder"

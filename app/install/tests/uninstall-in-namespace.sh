#!/usr/bin/env bash
# The run command's install and scripts/uninstall.sh, in mount and network namespaces of the
# test's own: /usr/local, /usr/share/polkit-1, /etc and /var are overlays whose changes land in
# the test's folder, and /run is a fresh one (no systemd there), so the machine's files, its
# service and its traffic are never touched. After the install and a daemon's files put in place
# as the run command leaves them (with a user's request that keeps routing off, and a runtime
# folder the run command made), the uninstall leaves no file or folder of Vorlane in any of them.
#
#   uninstall-in-namespace.sh BUILD-DIR UNINSTALL-SCRIPT
set -euo pipefail
build=$(readlink -f "$1") uninstall=$(readlink -f "$2")
[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root"; exit 77; }
command -v unshare >/dev/null || { echo "skipped: no unshare"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for layer in usr-local polkit etc var; do mkdir -p "$work/$layer-upper" "$work/$layer-work"; done

cat >"$work/inner.sh" <<'INNER'
#!/bin/bash
set -euo pipefail
work=$1 build=$2 uninstall=$3
overlay() { mount -t overlay overlay -o "lowerdir=$2,upperdir=$work/$1-upper,workdir=$work/$1-work" "$2"; }
overlay usr-local /usr/local
overlay polkit /usr/share/polkit-1
overlay etc /etc
overlay var /var
mount -t tmpfs tmpfs /run
ip link set lo up

cmake --install "$build" --prefix /usr/local >"$work/install.log"
cp "$build/install_manifest.txt" "$work/install_manifest.txt"
[ -x /usr/local/bin/vorlane ] && [ -x /usr/local/libexec/vorlane/vorlane-extension ] || { echo "FAIL: not installed"; exit 1; }
# What the run command and a daemon leave where systemd does not run.
mkdir -p /etc/vorlane /var/lib/vorlane /run/vorlane
printf '{"engineVersion": %s, "allowedUids": [1000]}\n' "$(cat "$build/engine-version")" >/etc/vorlane/extension.json
echo '{}' >/var/lib/vorlane/engine-state.json
: >/run/vorlane-supervisor.lock
# The temporary folder of the run command's mktemp: a folder of the test's own.
export TMPDIR=$work/tmp
install -d -m 700 -o 1000 /run/user/1000 "$TMPDIR/vorlane-runtime-1000.AbC123" "$TMPDIR/kept"
: >/run/user/1000/vorlane-paused
chown 1000 /run/user/1000/vorlane-paused
VORLANE_BUILD_DIR=$work bash "$uninstall"

status=0
for layer in usr-local polkit etc var; do
  left=$(find "$work/$layer-upper" \( -type f -o -type l \) | sed "s|^$work/$layer-upper||")
  if [ -n "$left" ]; then echo "FAIL: left in $layer: $left"; status=1; fi
done
left=$(find /run "$TMPDIR" -mindepth 1 | grep -i vorlane || true)
if [ -n "$left" ]; then echo "FAIL: left in /run or the temporary folder: $left"; status=1; fi
[ -d "$TMPDIR/kept" ] || { echo "FAIL: another folder of the temporary folder went"; status=1; }
exit "$status"
INNER
# The install writes its manifest into the build folder: the build's own stays as it was.
manifest_before=""
[ -f "$build/install_manifest.txt" ] && manifest_before=$(cat "$build/install_manifest.txt")
status=0
unshare -m -n --propagation private bash "$work/inner.sh" "$work" "$build" "$uninstall" || status=$?
# A folder the install made and the uninstall left lies in an overlay's changes and not on the
# machine (a folder that was there already is copied into the changes whenever the install writes
# into it). Looked at from here, where the machine's own folders are in view.
for layer in usr-local:/usr/local polkit:/usr/share/polkit-1 etc:/etc var:/var; do
  name=${layer%%:*} root=${layer#*:}
  while IFS= read -r folder; do
    if [ ! -e "$root$folder" ]; then echo "FAIL: folder left: $root$folder"; status=1; fi
  done < <(cd "$work/$name-upper" && find . -mindepth 1 -type d | sed 's|^\.||')
done
if [ -n "$manifest_before" ]; then
  printf '%s\n' "$manifest_before" >"$build/install_manifest.txt"
else
  rm -f "$build/install_manifest.txt"
fi
[ "$status" -eq 0 ] && echo "uninstall: nothing of Vorlane left"
exit "$status"

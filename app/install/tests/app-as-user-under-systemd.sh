#!/usr/bin/env bash
# The app as its user, where systemd runs: systemd's own binary as PID 1 of new namespaces (see
# systemd-namespace.sh), with the system bus of the namespace (the machine's dbus units, started
# by that systemd), a user made in the namespace's /etc, and a private X display. In it:
#   1. the service helper installs and starts the unit, as pkexec runs it for the user (the
#      user's uid in PKEXEC_UID);
#   2. the real app, started as that user with a fresh home and runtime folder, runs as the user
#      (never root), follows the unit over the system bus and reaches the daemon: the status it
#      writes for the user says the service is "Running";
#   3. the app ended as a session ends it (SIGTERM) leaves the service active, the same daemon;
#   4. the app started again finds the service running and routing, the same daemon still.
# Run as root; exits 77 (skipped) where systemd or its bus cannot run in a namespace.
#
#   app-as-user-under-systemd.sh DAEMON VORLANECTL HELPER UNIT-TEMPLATE APP
set -euo pipefail
daemon=$(readlink -f "$1") ctl=$(readlink -f "$2") helper=$(readlink -f "$3") template=$(readlink -f "$4") app=$(readlink -f "$5")
[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root"; exit 77; }
for tool in unshare nsenter runuser useradd Xvfb dbus-daemon dbus-run-session busctl /lib/systemd/systemd \
            /lib/systemd/system/dbus.service /lib/systemd/system/dbus.socket; do
  command -v "$tool" >/dev/null || [ -f "$tool" ] || { echo "skipped: no $tool"; exit 77; }
done

# shellcheck source=systemd-namespace.sh
. "$(dirname "$(readlink -f "$0")")/systemd-namespace.sh"
make_work_folder

# The app's install folder, root's: the app, the helper, the daemon and the template.
mkdir -p "$work/app"
chmod 755 "$work/app"
install -m 755 "$app" "$work/app/vorlane"
install -m 755 "$helper" "$work/app/vorlane-service-helper"
install -m 755 "$daemon" "$work/app/vorlane-extension"
install -m 644 "$template" "$work/app/vorlane-extension.service"
install -m 755 "$ctl" "$work/vorlanectl"
ctl=$work/vorlanectl

# Inside, before systemd starts: the machine's own units hidden under an empty
# /etc/systemd/system, where the helper writes the unit and the app reads it; the system bus's
# units; and systemd's bus policy (the name is root's, the calls a user may make are open).
cat >"$work/set-up.sh" <<'SETUP'
mount -t tmpfs -o mode=755 tmpfs /etc/systemd/system
export SYSTEMD_UNIT_PATH=/run/vl-units:/etc/systemd/system
cp /lib/systemd/system/dbus.socket /lib/systemd/system/dbus.service /run/vl-units/
mkdir -p /etc/dbus-1/system.d
cat >/etc/dbus-1/system.d/vl-systemd1.conf <<'POLICY'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <policy user="root">
    <allow own="org.freedesktop.systemd1"/>
    <allow send_destination="org.freedesktop.systemd1"/>
  </policy>
  <policy context="default">
    <allow send_destination="org.freedesktop.systemd1" send_interface="org.freedesktop.DBus.Introspectable"/>
    <allow send_destination="org.freedesktop.systemd1" send_interface="org.freedesktop.DBus.Peer"/>
    <allow send_destination="org.freedesktop.systemd1" send_interface="org.freedesktop.DBus.Properties" send_member="Get"/>
    <allow send_destination="org.freedesktop.systemd1" send_interface="org.freedesktop.DBus.Properties" send_member="GetAll"/>
    <allow send_destination="org.freedesktop.systemd1" send_interface="org.freedesktop.systemd1.Manager" send_member="LoadUnit"/>
    <allow send_destination="org.freedesktop.systemd1" send_interface="org.freedesktop.systemd1.Manager" send_member="GetUnit"/>
    <allow send_destination="org.freedesktop.systemd1" send_interface="org.freedesktop.systemd1.Manager" send_member="GetUnitFileState"/>
    <allow send_destination="org.freedesktop.systemd1" send_interface="org.freedesktop.systemd1.Manager" send_member="Subscribe"/>
    <allow send_destination="org.freedesktop.systemd1" send_interface="org.freedesktop.systemd1.Manager" send_member="Unsubscribe"/>
  </policy>
</busconfig>
POLICY
SETUP
boot_systemd "$work/set-up.sh"

fail() {
  echo "FAIL: $*"
  in_ns systemctl status vorlane-extension --no-pager 2>&1 | tail -20 || true
  find "$work/home" -ls 2>/dev/null | tail -20 || true
  for log in "$work"/app-*.log; do [ -f "$log" ] && sed "s|^|  $(basename "$log"): |" "$log" | tail -40; done
  exit 1
}
# Polls until the rest of the line succeeds, for up to $1 seconds of the clock.
within() {
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

echo "== 1. the system bus, the user, the unit"
in_ns systemctl start dbus.service || { echo "skipped: the system bus does not start in the namespace"; exit 77; }
systemd_on_bus() { in_ns busctl --system call org.freedesktop.systemd1 /org/freedesktop/systemd1 org.freedesktop.DBus.Peer Ping >/dev/null 2>&1; }
within 60 systemd_on_bus || { echo "skipped: systemd did not join the namespace's system bus"; exit 77; }
echo "system bus: $(in_ns systemctl is-active dbus.service), systemd on it"

in_ns useradd --no-create-home --home-dir "$work/home" --shell /bin/bash vl-user
uid=$(in_ns id -u vl-user)
mkdir -m 700 "$work/home"
chown "$uid" "$work/home"
runtime=/run/user/$uid
in_ns install -d -m 700 -o "$uid" "$runtime"
echo "user vl-user, uid $uid, home $work/home, runtime folder $runtime"

# As pkexec runs it for the user: the user's uid in PKEXEC_UID, the system's own files.
in_ns env PKEXEC_UID="$uid" "$work/app/vorlane-service-helper" install
[ "$(in_ns systemctl is-active vorlane-extension)" = active ] || fail "unit not active"
main=$(in_ns systemctl show -P MainPID vorlane-extension)
echo "unit installed and active, main process $main"

in_ns Xvfb :5 -nolisten tcp -screen 0 1280x800x24 >"$work/xvfb.log" 2>&1 &
within 60 in_ns test -S /tmp/.X11-unix/X5 || fail "no X display"

# The app as the user, with its own session bus (as a desktop session gives it), nothing of
# root's environment.
launch() {
  in_ns runuser -u vl-user -- env -i HOME="$work/home" USER=vl-user LOGNAME=vl-user XDG_RUNTIME_DIR="$runtime" \
    DISPLAY=:5 QT_QPA_PLATFORM=xcb PATH=/usr/bin:/bin LANG=C.UTF-8 ASAN_OPTIONS=detect_leaks=0 \
    dbus-run-session -- "$work/app/vorlane" >"$work/app-$1.log" 2>&1 &
}
app_pid() { in_ns pgrep -u vl-user -x vorlane; }
status_file=$work/home/.local/share/Vorlane/status.json
engine_said() { [ -f "$status_file" ] && python3 -c 'import json, sys; print(json.load(open(sys.argv[1])).get("engine", ""))' "$status_file" 2>/dev/null; }
says_running() { [ "$(engine_said)" = Running ]; }
processes() { in_ns ps -eo user=,pid=,args= | awk '$3 ~ /\/vorlane/'; }

echo "== 2. the app as its user finds the service running"
# The app writes its status beside the profile, in the folder its first save makes: made here as
# any earlier use of the app leaves it.
in_ns runuser -u vl-user -- mkdir -p "$(dirname "$status_file")"
launch 1
within 120 app_pid >/dev/null || fail "the app did not start"
pid_app=$(app_pid)
processes
[ "$(in_ns ps -o user= -p "$pid_app")" = vl-user ] || fail "the app runs as $(in_ns ps -o user= -p "$pid_app")"
root_apps=$(processes | awk '$1 == "root" && $3 !~ /vorlane-extension$/')
[ -z "$root_apps" ] || fail "a process of the app runs as root: $root_apps"
within 120 says_running || fail "the app's status says: $(engine_said)"
echo "$status_file: engine \"$(engine_said)\""
[ "$(in_ns systemctl show -P MainPID vorlane-extension)" = "$main" ] || fail "the app restarted the daemon"

echo "== 3. the session ends the app: the service keeps working"
in_ns kill -TERM "$pid_app"
gone() { ! in_ns kill -0 "$pid_app" 2>/dev/null; }
within 60 gone || fail "the app did not end on SIGTERM"
echo "the app ended; unit $(in_ns systemctl is-active vorlane-extension), main process $(in_ns systemctl show -P MainPID vorlane-extension)"
[ "$(in_ns systemctl is-active vorlane-extension)" = active ] || fail "the service stopped with the app"

echo "== 4. started again, the app finds the service running and routing"
rm -f "$status_file"
launch 2
within 120 app_pid >/dev/null || fail "the app did not start again"
pid_app=$(app_pid)
[ "$(in_ns ps -o user= -p "$pid_app")" = vl-user ] || fail "the app runs as $(in_ns ps -o user= -p "$pid_app")"
within 120 says_running || fail "the app's status says: $(engine_said)"
echo "$status_file: engine \"$(engine_said)\""
[ "$(in_ns systemctl is-active vorlane-extension)" = active ] || fail "unit not active"
[ "$(in_ns systemctl show -P MainPID vorlane-extension)" = "$main" ] || fail "the daemon was restarted: $(in_ns systemctl show -P MainPID vorlane-extension)"
echo "vorlanectl status, as the user:"
in_ns runuser -u vl-user -- "$ctl" status | tee "$work/ctl-status.txt"
grep -q '^Diverting: *yes' "$work/ctl-status.txt" || fail "vorlanectl does not say the daemon diverts the machine's traffic"
in_ns kill -TERM "$pid_app"
within 60 gone || fail "the app did not end on SIGTERM"
echo "== passed"

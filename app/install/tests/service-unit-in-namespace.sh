#!/usr/bin/env bash
# The installed service, end to end, where systemd runs: systemd's own binary as PID 1 of new
# PID, mount, network, UTS, IPC and cgroup namespaces. The machine's own systemd, network and
# files are never touched: /etc and /var are overlays and /tmp and /run fresh folders that vanish
# with the namespace, and systemd knows no unit but the test's target, empty stand-ins of the
# targets the service names, and the unit the helper writes (SYSTEMD_UNIT_PATH): none of the
# machine's units (tmpfiles, udev, sysctl, ...) ever starts in it. In it:
#   1. the service helper, run as the app runs it, installs the unit from the template beside it
#      and starts it; systemd counts it as started only once the daemon said READY=1; inside the
#      unit's sandbox the kernel's tunables are read-only, and the kernel programs that tell
#      pinned processes apart load and are pinned (where the kernel has BTF);
#   2. vorlanectl, run as a user the service serves (as that user's app would apply), applies a
#      profile that pins a copy of curl to microsocks, in that user's home folder of mode 0700
#      (as adduser makes one), run as that user: it reaches a web
#      server of the namespace through the daemon and the proxy (the server's log names the
#      proxy's address, never the client's own), and fails once the proxy is gone, while an
#      unpinned client still reaches the server directly; an app in a folder closed to the user
#      is not found for them (the daemon looks at a user's rules as that user);
#   3. the helper's install is asked for again (the app's second launch asks nothing, see
#      SystemdTunnelTest; the helper itself would restart): the unit file is unchanged;
#   4. with restarts off, SIGKILL to the daemon: the unit's ExecStopPost removes what the kernel
#      did not, and no nftables table, policy rule or route of the divert is left but the guard,
#      which keeps the pinned curl from reaching the server directly while the daemon is away;
#   5. started again and routing, the helper's uninstall: afterwards no unit (file, enablement or
#      loaded), no nftables table (the guard lifted: the pinned curl goes out directly again) or
#      policy rule, no configuration, and no engine file (the state with the proxies' passwords
#      and its previous copy) is left.
# Run as root; exits 77 (skipped) where systemd cannot run in a namespace.
#
#   service-unit-in-namespace.sh DAEMON VORLANECTL HELPER UNIT-TEMPLATE ENGINE-VERSION
set -euo pipefail
daemon=$(readlink -f "$1") ctl=$(readlink -f "$2") helper=$(readlink -f "$3") template=$(readlink -f "$4")
engine_version=${5:?the engine version the daemon speaks}
[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root"; exit 77; }
for tool in unshare nsenter microsocks curl python3 /lib/systemd/systemd; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool"; exit 77; }
done

# shellcheck source=systemd-namespace.sh
. "$(dirname "$(readlink -f "$0")")/systemd-namespace.sh"
make_work_folder

# The app's install folder: the helper, the daemon and the template, root's and closed to others.
mkdir -p "$work/app"
chmod 755 "$work/app"
install -m 755 "$helper" "$work/app/vorlane-service-helper"
install -m 755 "$daemon" "$work/app/vorlane-extension"
install -m 644 "$template" "$work/app/vorlane-extension.service"
# The command line tool as well, so that nothing is run from where the namespace cannot see.
install -m 755 "$ctl" "$work/vorlanectl"
ctl=$work/vorlanectl

# shellcheck disable=SC2119  # no set-up script: the namespace as it comes
boot_systemd

fail() { echo "FAIL: $*"; in_ns systemctl status vorlane-extension --no-pager 2>&1 | tail -20 || true; exit 1; }

echo "== 1. the helper installs and starts the unit"
# The daemon serves the user of step 2, as after that user's app installed it (the helper, run
# here by root, writes its configuration under its own root, which the unit does not read):
# rules act on the processes of the user who applies them.
in_ns mkdir -p /etc/vorlane
printf '{"engineVersion": %s, "allowedUids": [4711]}\n' "$engine_version" | in_ns sh -c 'cat >/etc/vorlane/extension.json'
in_ns env VORLANE_HELPER_ROOT=/run/vl-root "$work/app/vorlane-service-helper" install
unit=/run/vl-root/etc/systemd/system/vorlane-extension.service
in_ns grep -q "^ExecStart=$work/app/vorlane-extension --flow-source linux " "$unit" || fail "unit without the Linux flow source"
in_ns grep -q "^Type=notify" "$unit" || fail "unit not Type=notify"
[ "$(in_ns systemctl is-active vorlane-extension)" = active ] || fail "unit not active"
# Started with the system: enabled, wanted by the target a boot reaches. (systemctl links it
# under the namespace's /etc, which this systemd does not read: the link is looked at.)
wants=/etc/systemd/system/multi-user.target.wants/vorlane-extension.service
[ "$(in_ns readlink "$wants")" = "$unit" ] || fail "unit not enabled: $wants -> $(in_ns readlink "$wants")"
[ "$(in_ns systemctl show -P StatusText vorlane-extension)" = "routing: the machine's traffic is diverted" ] ||
  fail "no readiness from the daemon: $(in_ns systemctl show -P StatusText vorlane-extension)"
main=$(in_ns systemctl show -P MainPID vorlane-extension)
echo "active, main process $main, status: $(in_ns systemctl show -P StatusText vorlane-extension)"
# The unit's sandbox: the kernel's tunables read-only, the BPF file system writable.
# shellcheck disable=SC2016  # awk's own fields
mount_of() { in_ns awk -v point="$1" '$5 == point { split($6, o, ","); mode = o[1] } END { print mode }' "/proc/$main/mountinfo"; }
for point in /sys /proc/sys; do
  [ "$(mount_of "$point")" = ro ] || fail "$point is not read-only in the unit: $(mount_of "$point")"
done
# Where the kernel can run the programs that tell pinned processes apart (BTF, a BPF file
# system), the daemon loads them inside the unit and pins them.
if in_ns test -e /sys/kernel/btf/vmlinux && in_ns stat -f -c %T /sys/fs/bpf 2>/dev/null | grep -q bpf; then
  kernel_programs=yes
  [ "$(mount_of /sys/fs/bpf)" = rw ] || fail "the BPF file system is not writable in the unit"
  for link in link_pinned_exec link_pinned_fork link_pinned_exit link_pinned_socket link_bound_connect4 link_bound_connect6; do
    in_ns test -e "/sys/fs/bpf/vorlane/$link" || fail "the kernel programs are not pinned in the unit: no $link"
  done
  echo "kernel programs loaded and pinned in the unit"
else
  kernel_programs=no
  echo "no BTF or BPF file system in the namespace: the kernel programs are not asked for"
fi

echo "== 2. a pinned curl in a private home goes through microsocks"
in_ns microsocks -i 127.0.0.1 -p 1080 -b 192.0.2.2 >/dev/null 2>&1 &
# The server's log: one line per request, naming the address it came from.
in_ns python3 -m http.server 8080 --bind 192.0.2.1 --directory "$work" >/dev/null 2>"$work/http.log" &
echo "served through the proxy" >"$work/page.txt"
# The app: a copy of curl in a folder of the user's own, inside a home of mode 0700 (the
# namespace's own /home), started as the user. Only the unit's capabilities reach it.
home=/home/vl-user app_folder=/home/vl-user/Apps/Fetcher
in_ns mkdir -p "$app_folder"
in_ns cp "$(readlink -f "$(command -v curl)")" "$app_folder/curl"
in_ns chown -R 4711:4711 "$home"
in_ns chmod 0700 "$home"
pinned_curl() { in_ns setpriv --reuid=4711 --regid=4711 --clear-groups "$app_folder/curl" "$@"; }
# The server's log of a request, "ADDRESS - - [DATE] "GET PATH ..."": the address it came from.
arrived_from() { awk -v path="$1" '$7 == path { print $1 }' "$work/http.log"; }
cat >"$work/profile.json" <<JSON
{"proxies": [{"id": "6F1C2A3B-0000-4000-8000-000000000001", "name": "local-microsocks", "kind": "socks5",
              "host": "127.0.0.1", "port": 1080, "username": ""}],
 "routes": [{"id": "6F1C2A3B-0000-4000-8000-0000000000A1", "mode": "proxy",
             "proxyID": "6F1C2A3B-0000-4000-8000-000000000001",
             "application": {"bundlePath": "$app_folder", "name": "Fetcher", "mainSigningID": "curl",
                             "signingIDs": ["curl"]}}],
 "sites": [], "groups": []}
JSON
as_user() { in_ns setpriv --reuid=4711 --regid=4711 --clear-groups "$@"; }
as_user "$ctl" apply "$work/profile.json"
status=$(as_user "$ctl" status)
echo "$status"
# The daemon found the app behind the user's private folder; it would say it could not.
case "$status" in *"cannot identify"*) fail "the daemon cannot identify the app in the private home" ;; esac
# The proxy and the web server listen before curl runs. Asked of the sockets, not tried: the
# divert would accept a trial connection for a server that does not listen yet.
for port in 1080 8080; do
  for _ in $(seq 100); do [ -n "$(in_ns ss -Hltn "sport = :$port")" ] && break; sleep 0.1; done
done
got=$(pinned_curl -sS --max-time 10 "http://192.0.2.1:8080/page.txt?pinned") || fail "pinned curl did not get the page"
[ "$got" = "served through the proxy" ] || fail "pinned curl got: $got"
from=$(arrived_from "/page.txt?pinned")
[ "$from" = 192.0.2.2 ] || fail "the pinned curl's request came from '$from', not through the proxy: $(cat "$work/http.log")"
echo "pinned curl: $got (the server saw it come from the proxy's address, $from)"
in_ns pkill -x microsocks
if pinned_curl -sS --max-time 5 "http://192.0.2.1:8080/page.txt?proxy-gone" >/dev/null 2>&1; then
  fail "pinned curl still reached the server with its proxy gone: it was not routed"
fi
[ -z "$(arrived_from "/page.txt?proxy-gone")" ] || fail "the pinned curl reached the server with its proxy gone"

echo "pinned curl without its proxy: refused, as it should be"
in_ns python3 -c 'import urllib.request; print("unpinned client:", urllib.request.urlopen("http://192.0.2.1:8080/page.txt?unpinned", timeout=5).read().decode().strip())' ||
  fail "an unpinned client lost its way"
# What a request that did not come through the proxy looks like in the server's log.
[ "$(arrived_from "/page.txt?unpinned")" = 192.0.2.1 ] || fail "the unpinned client's request did not come from the server's own address: $(cat "$work/http.log")"
# The user's rules are looked at as the user: an app in a folder closed to them (root's, of
# mode 0700) is not found for them, as a missing one is, though the daemon itself could enter.
in_ns mkdir -p "$work/closed/App"
in_ns chmod 0700 "$work/closed"
sed -e 's|"sites": \[\]|"sites": []|' \
    -e "s|\"routes\": \[|\"routes\": [{\"id\": \"6F1C2A3B-0000-4000-8000-0000000000A2\", \"mode\": \"blocked\", \"application\": {\"bundlePath\": \"$work/closed/App\", \"name\": \"Closed\", \"mainSigningID\": \"closed\", \"signingIDs\": [\"closed\"]}}, |" \
    "$work/profile.json" >"$work/closed.json"
as_user "$ctl" apply "$work/closed.json" >/dev/null
closed=$(as_user "$ctl" status)
case "$closed" in
  *"cannot identify the app's processes: $work/closed/App (No such file or directory)"*) ;;
  *) fail "an app in a folder closed to the user was not 'not found' for them: $closed" ;;
esac
as_user "$ctl" apply "$work/profile.json" >/dev/null
echo "an app in a folder closed to the user: not found for them"

echo "== 3. installed once"
before=$(in_ns sha256sum "$unit")
[ "$(in_ns "$work/app/vorlane-service-helper" version)" = "$(in_ns sed -n 's/^# Vorlane service version: //p' "$unit")" ] ||
  fail "the unit does not carry the helper's version"
in_ns systemctl show -P ExecMainStartTimestamp vorlane-extension
[ "$(in_ns systemctl show -P MainPID vorlane-extension)" = "$main" ] || fail "the daemon was restarted"
[ "$(in_ns sha256sum "$unit")" = "$before" ] || fail "the unit changed"

echo "== 4. SIGKILL, then the unit's stop commands"
in_ns mkdir -p /run/vl-units/vorlane-extension.service.d
# (A sanitized build's leak check cannot run in the unit's sandbox: it is off for the stop
# commands, whose exit status is checked.)
printf '[Service]\nRestart=no\nStandardError=file:/run/vl-unit-stderr.log\nEnvironment=ASAN_OPTIONS=detect_leaks=0\n' | in_ns tee /run/vl-units/vorlane-extension.service.d/no-restart.conf >/dev/null
in_ns systemctl daemon-reload
tables=$(in_ns nft list tables | tr '\n' ' ')
echo "tables while routing: $tables"
case "$tables" in *"table inet vorlane "*) ;; *) fail "no divert table while routing: $tables" ;; esac
# The guard comes with the kernel programs that tell pinned processes apart; without them the
# daemon diverts every flow, and no guard is kept.
case "$tables" in *vorlane_guard*) guarded=yes ;; *) guarded=no; echo "no kernel programs: no guard to check" ;; esac
[ "$kernel_programs" = no ] || [ "$guarded" = yes ] || fail "no guard table while routing with the kernel programs"
rules=$(in_ns ip rule)
case "$rules" in *fwmark*) ;; *) fail "no divert rule while routing: $rules" ;; esac
in_ns systemctl kill -s KILL vorlane-extension
for _ in $(seq 100); do
  state=$(in_ns systemctl is-active vorlane-extension || true)
  [ "$state" = failed ] || [ "$state" = inactive ] && break
  sleep 0.1
done
stop_post=$(in_ns systemctl show -P ExecStopPost vorlane-extension | grep -o 'status=[^ ]*' | head -1)
echo "unit after SIGKILL: $state; ExecStopPost: $stop_post"
[ "$stop_post" = "status=0" ] || [ "$stop_post" = "status=0/SUCCESS" ] || fail "the stop commands failed: $stop_post"
left=$(in_ns nft list tables | grep vorlane || true)
if [ "$guarded" = yes ]; then
  [ "$left" = "table inet vorlane_guard" ] || fail "expected only the guard left: $left"
else
  [ -z "$left" ] || fail "nftables table left: $left"
fi
left=$(in_ns ip rule | grep fwmark || true)
[ -z "$left" ] || fail "policy rule left: $left"
left=$(in_ns ip -6 rule | grep fwmark || true)
[ -z "$left" ] || fail "IPv6 policy rule left: $left"
if [ "$guarded" = yes ] && pinned_curl -sS --max-time 3 "http://192.0.2.1:8080/page.txt?away" >/dev/null 2>&1; then
  fail "the pinned curl reached the server directly while the daemon was away"
fi
[ "$guarded" = no ] || [ -z "$(arrived_from "/page.txt?away")" ] || fail "the pinned curl reached the server while the daemon was away"

in_ns python3 -c 'import urllib.request; urllib.request.urlopen("http://192.0.2.1:8080/page.txt", timeout=5).read()' ||
  fail "an unpinned client lost its way while the daemon was away"
echo "no divert left but the guard (if any): the pinned curl stays offline, the unpinned client gets through"
in_ns cat /run/vl-unit-stderr.log 2>/dev/null | sed 's/^/  stop commands said: /' || true

echo "== 5. uninstalled: nothing of the service is left"
# The helper's files of the system lie under /run/vl-root; the engine's folder is the daemon's
# own, /var/lib/vorlane (the namespace's overlay), reached from there.
in_ns mkdir -p /run/vl-root/var
in_ns ln -sfn /var/lib /run/vl-root/var/lib
in_ns systemctl start vorlane-extension
[ "$(in_ns systemctl is-active vorlane-extension)" = active ] || fail "unit not active again"
# A second state, with a password, so that the state file has its previous copy.
python3 - "$work/profile.json" >"$work/profile-secret.json" <<'PY'
import json, sys
profile = json.load(open(sys.argv[1]))
profile["proxies"][0]["username"] = "user"
print(json.dumps({"profile": profile, "secrets": {profile["proxies"][0]["id"]: "uninstall-secret"}}))
PY
as_user "$ctl" apply "$work/profile-secret.json" >/dev/null
# The user's second state, in the user's own folder.
in_ns grep -q uninstall-secret /var/lib/vorlane/users/4711/engine-state.json || fail "no password in the state file before the uninstall"
in_ns test -f /var/lib/vorlane/users/4711/engine-state.previous.json || fail "no previous state before the uninstall"
tables=$(in_ns nft list tables | tr '\n' ' ')
case "$tables" in *"table inet vorlane "*) ;; *) fail "no divert table before the uninstall: $tables" ;; esac
in_ns env VORLANE_HELPER_ROOT=/run/vl-root "$work/app/vorlane-service-helper" uninstall
state=$(in_ns systemctl is-active vorlane-extension || true)
[ "$state" = inactive ] || [ "$state" = failed ] || fail "unit still $state"
in_ns test ! -e "$unit" || fail "unit file left"
in_ns test ! -e /run/vl-root/etc/vorlane || fail "configuration left"
left=$(in_ns systemctl list-unit-files --no-legend 2>/dev/null | grep vorlane-extension || true)
[ -z "$left" ] || fail "systemd still knows the unit: $left"
left=$(in_ns nft list tables | grep vorlane || true)
[ -z "$left" ] || fail "nftables table left: $left"
left=$( { in_ns ip rule; in_ns ip -6 rule; } | grep fwmark || true)
[ -z "$left" ] || fail "policy rule left: $left"
got=$(pinned_curl -sS --max-time 10 http://192.0.2.1:8080/page.txt) || fail "the pinned curl stayed offline after the uninstall"
in_ns test ! -e /var/lib/vorlane || fail "engine files left: $(in_ns ls -a /var/lib/vorlane)"
[ "$kernel_programs" = no ] || in_ns test ! -e /sys/fs/bpf/vorlane || fail "kernel programs left pinned: $(in_ns ls /sys/fs/bpf/vorlane)"
echo "no unit, divert, configuration or engine file left"
echo "== passed"

# shellcheck shell=bash
# Sourced by the namespace tests of the installed service: systemd's own binary as PID 1 of new
# PID, mount, network, UTS, IPC and cgroup namespaces, /etc and /var overlays, /tmp and /run
# fresh folders that vanish with the namespace, and no unit known to systemd but the test's
# target, empty stand-ins of the targets a service names, and those of SYSTEMD_UNIT_PATH.
#
#   make_work_folder          sets `work`, a folder in /srv that every user and the unit's
#                             sandbox can reach (not under /tmp: the namespace has a /tmp of
#                             its own, and the unit another; not beside the build, which may lie
#                             in a home of mode 0700 or under /home, which the namespace hides),
#                             and removes it, and the namespace, at exit
#   boot_systemd [SET-UP]     starts systemd in the namespaces and waits until it runs; SET-UP
#                             is a script sourced inside, as root, just before systemd starts
#                             (more mounts, units, SYSTEMD_UNIT_PATH); sets `pid`, exits 77
#                             where systemd cannot run in a namespace
#   in_ns COMMAND...          runs a command in the namespaces

make_work_folder() {
  local mode
  if ! mode=$(stat -c %a /srv 2>/dev/null) || [ $((8#$mode & 1)) -ne 1 ]; then
    echo "skipped: no /srv that every user may enter"; exit 77
  fi
  work=$(mktemp -d /srv/vl-unit.XXXXXX)
  chmod 755 "$work"
  pid=""
  trap cleanup_namespace EXIT
}

cleanup_namespace() {
  if [ -n "$pid" ]; then kill -9 "$pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$work" 2>/dev/null || { sleep 1; rm -rf "$work"; }
}

boot_systemd() {
  local set_up=${1:-} launcher state
  mkdir -p "$work/etc-upper" "$work/etc-work" "$work/var-upper" "$work/var-work"
  cat >"$work/inner.sh" <<'INNER'
#!/bin/bash
set -e
work=$1
mount -t overlay overlay -o "lowerdir=/etc,upperdir=$work/etc-upper,workdir=$work/etc-work" /etc
mount -t overlay overlay -o "lowerdir=/var,upperdir=$work/var-upper,workdir=$work/var-work" /var
mount -t tmpfs tmpfs /tmp
mount -t tmpfs tmpfs /run
mount -t tmpfs tmpfs /home
# The only units systemd knows: the test's target, empty targets in place of those a service
# names by default, and the folder the helper writes the unit to.
mkdir -p /run/vl-units /run/vl-root/etc/systemd/system
for target in vl-test sysinit basic network network-online multi-user shutdown; do
  printf '[Unit]\nDescription=%s (namespace test)\nDefaultDependencies=no\n' "$target" >"/run/vl-units/$target.target"
done
export SYSTEMD_UNIT_PATH=/run/vl-units:/run/vl-root/etc/systemd/system
mount -t cgroup2 none /sys/fs/cgroup
# A BPF file system of the namespace's own, as systemd mounts one at boot: the daemon pins its
# kernel programs there, and none of them reaches the machine's.
mount -t bpf bpf /sys/fs/bpf 2>/dev/null || true
ip link set lo up
# The web server's address: not a loopback network, so connections to it are diverted. The
# proxy connects out from an address of its own, so the server's log tells the two apart.
ip addr add 192.0.2.1/32 dev lo
ip addr add 192.0.2.2/32 dev lo
if [ -n "${2:-}" ]; then . "$2"; fi
exec /lib/systemd/systemd --system --unit=vl-test.target --log-target=null
INNER
  chmod +x "$work/inner.sh"
  unshare --pid --fork --mount --mount-proc --net --uts --ipc --cgroup --propagation private "$work/inner.sh" "$work" ${set_up:+"$set_up"} &
  launcher=$!
  # systemd is the forked child of unshare: PID 1 inside.
  for _ in $(seq 100); do
    pid=$(pgrep -P "$launcher" -x systemd || true)
    [ -n "$pid" ] && break
    sleep 0.1
  done
  [ -n "$pid" ] || { echo "skipped: systemd did not start in a namespace"; exit 77; }
  for _ in $(seq 100); do
    state=$(in_ns systemctl is-system-running 2>/dev/null || true)
    case "$state" in running|degraded) break ;; esac
    sleep 0.1
  done
  case "$state" in running|degraded) ;; *) echo "skipped: systemd in the namespace is $state"; exit 77 ;; esac

  # Should systemd know any of the machine's units, nothing is started in it.
  if in_ns systemctl list-unit-files --no-legend 2>/dev/null | grep -q 'systemd-tmpfiles-setup'; then
    echo "skipped: systemd in the namespace sees the machine's units"
    exit 77
  fi
}

in_ns() { nsenter -t "$pid" -a "$@"; }

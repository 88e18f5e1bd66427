#!/usr/bin/env bash
# Runs a job script inside a qemu guest that boots Debian 12's own kernel (the newest
# linux-image-6.1.0-*-amd64 the archive has), and exits with the job's exit status.
#
#   kernel-vm.sh [--cache DIR] [--smp N] [--memory SIZE] [--timeout SECONDS] [--keep]
#                [--package NAME] JOB.sh [ARGUMENTS...]
#   kernel-vm.sh [--cache DIR] [--package NAME] --prepare
#
# The guest sees this machine's root file system read-only over 9p, at the same paths: the build
# folders, the test programs and every peer program are there unchanged. /tmp, /var/tmp, /run,
# /dev/shm and a copy of /etc are tmpfs of the guest's own. The job runs as root from the folder
# the script was started in (or /tmp when the guest cannot see it), with no network but its own
# loopback; its output is printed as it runs.
#
# The kernel package is only downloaded (apt-get download) and unpacked, never installed: the
# cache folder (--cache, else $VORLANE_KERNEL_CACHE, else build-tests/kernel-6.1 under the
# clone) keeps the package, the unpacked kernel with its modules and the initramfs, so that a
# run without network reuses them. --prepare only fills the cache. Several guests may run at
# once from one cache: each run has a folder of its own under runs/, removed at its end (kept
# with --keep).
#
# Exit status: the job's own; 124 when the guest outlived --timeout (default 3600 s); 125 when
# the guest ended before its job did (it did not boot, or the kernel panicked): the console's
# last lines are printed then.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

cache=${VORLANE_KERNEL_CACHE:-$root/build-tests/kernel-6.1}
smp=4
memory=4G
timeout_seconds=3600
keep=0
prepare_only=0
package=

usage() {
  sed -n '2,/^set -euo/{/^#/s/^# \{0,1\}//p}' "$0" >&2
  exit 2
}

while [ $# -gt 0 ]; do
  case $1 in
    --cache) cache=$2; shift 2 ;;
    --smp) smp=$2; shift 2 ;;
    --memory) memory=$2; shift 2 ;;
    --timeout) timeout_seconds=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --package) package=$2; shift 2 ;;
    --prepare) prepare_only=1; shift ;;
    -h|--help) usage ;;
    --) shift; break ;;
    -*) echo "kernel-vm: unknown option $1" >&2; usage ;;
    *) break ;;
  esac
done
if [ "$prepare_only" = 0 ] && [ $# -lt 1 ]; then usage; fi

mkdir -p "$cache"
cache=$(cd "$cache" && pwd -P)
# The cache's path goes on the kernel's command line and is mounted at the same path inside.
case $cache in
  *[[:space:]]*) echo "kernel-vm: the cache folder's path may not hold blanks: $cache" >&2; exit 2 ;;
esac

for tool in qemu-system-x86_64 busybox dpkg apt-get; do
  command -v "$tool" >/dev/null || { echo "kernel-vm: $tool is missing (scripts/setup.sh installs it)" >&2; exit 2; }
done
busybox=$(command -v busybox)

# The modules the initramfs loads to reach the 9p shares, in load order (each needs those
# before it).
boot_modules=(
  drivers/virtio/virtio_ring drivers/virtio/virtio drivers/virtio/virtio_pci_legacy_dev
  drivers/virtio/virtio_pci_modern_dev drivers/virtio/virtio_pci fs/netfs/netfs
  fs/fscache/fscache net/9p/9pnet net/9p/9pnet_virtio fs/9p/9p
)

# The newest 6.1 image the package lists know, else the newest one the cache already holds.
newest_package() {
  local name
  name=$(apt-cache search --names-only '^linux-image-6\.1\.0-[0-9]+-amd64$' 2>/dev/null \
    | cut -d' ' -f1 | sort -V | tail -n1)
  if [ -z "$name" ]; then
    name=$(find "$cache" -maxdepth 2 -name ready -path '*/6.1.0-*-amd64/ready' 2>/dev/null \
      | sed 's|.*/\(6\.1\.0-[0-9]*-amd64\)/ready|linux-image-\1|' | sort -V | tail -n1)
  fi
  [ -n "$name" ] || { echo "kernel-vm: no linux-image-6.1.0-*-amd64 known (apt-get update first)" >&2; return 1; }
  echo "$name"
}

# Unpacks the kernel and builds the initramfs once per kernel release, under a lock so that
# guests started together share one preparation.
prepare() {
  local release=$1 dir=$cache/$1 staging deb modules f
  [ -f "$dir/ready" ] && return 0
  exec 9>"$cache/.lock"
  flock 9
  if [ -f "$dir/ready" ]; then exec 9>&-; return 0; fi
  mkdir -p "$cache/packages"
  deb=$(find "$cache/packages" -maxdepth 1 -name "linux-image-${release}_*.deb" | sort -V | tail -n1)
  if [ -z "$deb" ]; then
    echo "kernel-vm: downloading linux-image-$release" >&2
    (cd "$cache/packages" && apt-get download -q -o APT::Sandbox::User=root "linux-image-$release" >&2)
    deb=$(find "$cache/packages" -maxdepth 1 -name "linux-image-${release}_*.deb" | sort -V | tail -n1)
    [ -n "$deb" ] || { echo "kernel-vm: apt-get download left no package" >&2; return 1; }
  fi
  staging=$(mktemp -d "$cache/.prepare.XXXXXX")
  chmod 755 "$staging"
  dpkg -x "$deb" "$staging/kern"
  # The package ships no modules.dep and this machine may have no kmod: busybox's depmod, and
  # busybox's modprobe chrooted into the unpacked kernel as the guest's module loader.
  "$busybox" depmod -b "$staging/kern" "$release"
  mkdir -p "$staging/kern/bin"
  cp "$busybox" "$staging/kern/bin/busybox"
  printf '#!/bin/sh\nexec /usr/sbin/chroot %s/kern /bin/busybox modprobe "$@"\n' "$dir" > "$staging/modprobe"
  chmod +x "$staging/modprobe"

  local initramfs=$staging/initramfs
  mkdir -p "$initramfs/bin" "$initramfs/mods" "$initramfs/proc" "$initramfs/sys" "$initramfs/dev" "$initramfs/newroot"
  cp "$busybox" "$initramfs/bin/busybox"
  ln -s busybox "$initramfs/bin/sh"
  modules=$staging/kern/lib/modules/$release/kernel
  for f in "${boot_modules[@]}"; do
    if [ -f "$modules/$f.ko" ]; then
      cp "$modules/$f.ko" "$initramfs/mods/"
    elif [ -f "$modules/$f.ko.xz" ]; then
      xz -dc "$modules/$f.ko.xz" > "$initramfs/mods/$(basename "$f").ko"
    else
      echo "kernel-vm: the kernel package has no $f module" >&2; return 1
    fi
  done
  # The first process: reach this machine's root and the cache over 9p, then hand over to the
  # run's own first command (its folder is named on the kernel's command line).
  cat > "$initramfs/init" <<'INIT'
#!/bin/sh
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc; mount -t sysfs sys /sys; mount -t devtmpfs dev /dev
for m in virtio_ring virtio virtio_pci_legacy_dev virtio_pci_modern_dev virtio_pci netfs fscache 9pnet 9pnet_virtio 9p; do insmod /mods/$m.ko; done
for a in $(cat /proc/cmdline); do
  case $a in vorlane_cache=*) cache=${a#vorlane_cache=} ;; vorlane_run=*) run=${a#vorlane_run=} ;; esac
done
n=0
until mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=512000,cache=loose rootfs /newroot; do
  n=$((n + 1)); [ $n -lt 20 ] || { echo "init: the root share does not mount"; exec sh; }; sleep 0.2
done
mount -t tmpfs -o size=3G,mode=1777 tmpfs /newroot/tmp
mkdir -p "/newroot$cache" 2>/dev/null
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000 work "/newroot$cache" || { echo "init: the cache share does not mount"; exec sh; }
umount /proc /sys; mount --move /dev /newroot/dev
exec switch_root /newroot /bin/bash "$run/guest.sh"
INIT
  chmod +x "$initramfs/init"
  (cd "$initramfs" && find . | "$busybox" cpio -o -H newc 2>/dev/null | gzip -1 > "$staging/initramfs.gz")
  rm -rf "$initramfs"
  ln -s "kern/boot/vmlinuz-$release" "$staging/vmlinuz"
  touch "$staging/ready"
  rm -rf "$dir"
  mv "$staging" "$dir"
  echo "kernel-vm: kernel $release ready in $dir" >&2
  exec 9>&-
}

if [ -z "$package" ]; then
  package=$(newest_package)
  # A kernel not prepared yet is chosen from package lists read again: the archive keeps only
  # its newest kernels, and lists older than it may name one that is gone.
  if [ ! -f "$cache/${package#linux-image-}/ready" ] && [ "$(id -u)" = 0 ]; then
    apt-get update -q >&2 || echo "kernel-vm: apt-get update failed; the lists as they are" >&2
    package=$(newest_package)
  fi
fi
release=${package#linux-image-}
prepare "$release"
[ "$prepare_only" = 1 ] && exit 0

job=$1; shift
[ -f "$job" ] || { echo "kernel-vm: no job script $job" >&2; exit 2; }
kernel_dir=$cache/$release
mkdir -p "$cache/runs"
run=$(mktemp -d "$cache/runs/run.XXXXXX")
qemu_pid=
# shellcheck disable=SC2317  # run by the EXIT trap
cleanup() {
  [ -z "$qemu_pid" ] || kill "$qemu_pid" 2>/dev/null || true
  if [ "$keep" = 1 ]; then echo "kernel-vm: the run's folder is kept: $run" >&2; else rm -rf "$run"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

cp "$job" "$run/job"
chmod +x "$run/job"
: > "$run/job.log"
# shellcheck disable=SC2016  # the guest's own variables, expanded in the guest
{
  echo '#!/bin/bash'
  echo "# The guest's first command: the mounts a test expects, the modules, then the job."
  echo 'export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin'
  echo 'mount -t proc proc /proc; mount -t sysfs sys /sys'
  echo 'mount -t cgroup2 none /sys/fs/cgroup; mount -t bpf bpf /sys/fs/bpf'
  echo 'mount -t tracefs tracefs /sys/kernel/tracing 2>/dev/null'
  echo 'mount -t tmpfs -o mode=755 tmpfs /run; mount -t tmpfs -o mode=1777 tmpfs /var/tmp'
  echo 'mkdir -p /dev/pts /dev/shm; mount -t devpts devpts /dev/pts; mount -t tmpfs tmpfs /dev/shm'
  printf 'echo %q > /proc/sys/kernel/modprobe\n' "$kernel_dir/modprobe"
  echo '# Tests write /etc/netns/NAME.'
  echo 'cp -a /etc /tmp/etc.rw && mount --bind /tmp/etc.rw /etc'
  echo 'ip link set lo up; mkdir -p /tmp/home; export HOME=/tmp/home TMPDIR=/tmp'
  printf 'for m in nf_tables nft_compat xt_bpf veth nft_chain_nat nft_ct nft_socket nft_tproxy nft_fib_inet nft_reject_inet xt_mark tun fuse; do %q "$m"; done\n' "$kernel_dir/modprobe"
  printf 'cd %q 2>/dev/null || cd /tmp\n' "$PWD"
  printf 'job=(%q' "$run/job"
  for a in "$@"; do printf ' %q' "$a"; done
  echo ')'
  echo 'if [ "$(head -c2 "${job[0]}")" != "#!" ]; then job=(/bin/sh "${job[@]}"); fi'
  printf 'status=0; "${job[@]}" </dev/null >>%q 2>&1 || status=$?\n' "$run/job.log"
  printf 'echo "$status" > %q\n' "$run/status"
  echo 'sync; echo o > /proc/sysrq-trigger; sleep 60'
} > "$run/guest.sh"

qemu-system-x86_64 -accel tcg,thread=multi -cpu max -smp "$smp" -m "$memory" \
  -kernel "$kernel_dir/vmlinuz" -initrd "$kernel_dir/initramfs.gz" \
  -append "console=ttyS0 panic=-1 quiet loglevel=4 vorlane_cache=$cache vorlane_run=$run" \
  -virtfs local,path=/,mount_tag=rootfs,security_model=none,readonly=on,multidevs=remap \
  -virtfs "local,path=$cache,mount_tag=work,security_model=none,multidevs=remap" \
  -nic none -display none -no-reboot -serial "file:$run/console.log" -monitor none \
  </dev/null >"$run/qemu.log" 2>&1 &
qemu_pid=$!
tail --pid="$qemu_pid" -n +1 -F "$run/job.log" 2>/dev/null &
tail_pid=$!
timed_out=0
deadline=$((SECONDS + timeout_seconds))
while kill -0 "$qemu_pid" 2>/dev/null; do
  if [ "$SECONDS" -ge "$deadline" ]; then timed_out=1; kill "$qemu_pid" 2>/dev/null || true; break; fi
  sleep 1
done
wait "$qemu_pid" 2>/dev/null || true
qemu_pid=
wait "$tail_pid" 2>/dev/null || true

if [ -f "$run/status" ]; then
  exit "$(cat "$run/status")"
fi
if [ "$timed_out" = 1 ]; then
  echo "kernel-vm: the guest ran longer than $timeout_seconds s and was stopped" >&2
  exit 124
fi
echo "kernel-vm: the guest ended before its job did; its console's last lines:" >&2
tail -n 40 "$run/console.log" >&2 || true
tail -n 20 "$run/qemu.log" >&2 || true
exit 125

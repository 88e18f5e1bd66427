#!/usr/bin/env bash
# Installs every Debian package that building and testing Vorlane needs.
# Idempotent: packages already present are left alone; `apt-get update` runs once, only when
# something is missing.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build g++ clang libclang-rt-14-dev lld pkg-config git
  # libraries
  nlohmann-json3-dev libasio-dev libssl-dev libcurl4-openssl-dev libicu-dev
  libhowardhinnant-date-dev tzdata libmnl-dev libsystemd-dev
  # name lookups that never queue behind a lookup that hangs
  libc-ares-dev
  # the daemon's divert table, applied as one nftables transaction, and the kernel programs that
  # tell pinned processes apart (compiled by clang for the BPF target, loaded through libbpf)
  libnftables-dev libbpf-dev
  # reading the app's history file fast
  libsimdjson-dev
  # the desktop app: Qt 6, the Secret Service client, and for its tests a keyring, a session bus,
  # a virtual display and a tray host
  qt6-base-dev qt6-base-dev-tools libgl-dev libsecret-1-dev gnome-keyring dbus-daemon xvfb xauth trayer
  # the seller's page shown inside the app when buying a proxy, and the app's sounds
  qt6-webengine-dev qt6-multimedia-dev
  # the app's look at the windows of other programs (X11, with the processes of clients that do
  # not name their own), and the floating pill's shape and input region
  libxcb1-dev libxcb-shape0-dev libxcb-res0-dev
  # the pill's tests: a window manager on the virtual display, activating windows, reading
  # window properties; copying to the display's clipboard as another program would
  openbox xdotool x11-utils xclip
  # a person's check of the app on a virtual display: a private sound server with a null sink
  # whose monitor is recorded (the sounds), and window pictures
  pulseaudio pulseaudio-utils x11-apps
  # the typefaces the app draws with: text, monospaced, symbols and colour emoji (country flags)
  fonts-inter fonts-jetbrains-mono fonts-material-design-icons-iconfont fonts-noto-color-emoji
  fonts-noto-cjk  # the names 简体中文 and 日本語 in the language picker, and those interfaces
  # the check of the project's shell scripts
  shellcheck
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # real peers used by the tests
  microsocks dante-server tinyproxy dnsmasq-base bind9-dnsutils dnsperf iproute2 nftables
  curl openssl python3 socat iperf3 chromium procps
  # the packet sniffer that witnesses what leaves a test's namespace
  tcpdump
  # the kernel programs tested on Debian 12's own kernel in a qemu guest (scripts/kernel-vm.sh:
  # no KVM needed; busybox builds the guest's initramfs; bpftool loads each object there)
  qemu-system-x86 busybox-static bpftool
  # an AppImage-like app for the tests of pinned processes: its image made with mksquashfs and
  # mounted by its runtime through squashfuse, as an AppImage's runtime mounts its own
  squashfs-tools squashfuse fuse3
  # a 32-bit program built by a test, whose socket options pass no kernel program: its
  # sockets follow its rule all the same
  gcc-multilib
  # the installed service: systemd runs its unit (and, in a test, as PID 1 of a namespace);
  # pkexec and polkit ask for the administrator's password for the service helper
  systemd pkexec polkitd
  # locale sources: the launcher's tests compile a German locale of their own with localedef
  locales
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: these packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# A server that Debian starts on installing it (tinyproxy, danted where an init system runs) is
# left alone, as is any the machine runs: the tests start peers of their own on ports of their
# own and stop them by their process ids.
exit 0

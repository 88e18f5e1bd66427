# shellcheck shell=bash disable=SC2154
# (ctl and daemon are the sourcing script's: vorlanectl and the daemon program)
# What the bench scripts that run traffic between network namespaces share: the namespaces and
# the veth pairs between them, the peers and the daemon started and stopped by their own pids,
# waits that end on a witness (a socket listening, a line in a file, the daemon answering) rather
# than after a fixed time, and one cleanup on exit. Every ip, nft and sysctl call here names a
# namespace made here: nothing touches the machine's own network namespace.
#
# A script sources it after `set -euo pipefail`, then calls
#   bench_needs PROGRAM... that each program is built (or installed) and it runs as root
#   bench_begin TAG        $work (a fresh folder) and the cleanup on exit; TAG prefixes the
#                          namespaces' names (with the script's pid). A script that needs no
#                          namespace stops here, and uses the peers and waits alone.
#   bench_two_namespaces HOST_LINK NET_LINK
#                          "$host" (the client side, 198.51.100.1) and "$net" (the server side,
#                          198.51.100.2) joined by a veth pair, the host's default route via net
# and uses in_host / in_net, bench_start, bench_wait with the witnesses below, and daemon_start /
# daemon_stop. bench_on_exit adds a command to run first at exit (the script's own leftovers).

bench_name=$(basename "$0")

# Ends the script unless each program is there to run and it runs as root (the namespaces).
bench_needs() {  # program...
  local program
  for program in "$@"; do
    [ -x "$program" ] || { echo "$bench_name: $program is missing (build it, or install its package)" >&2; exit 1; }
  done
  [ "$(id -u)" -eq 0 ] || { echo "$bench_name: needs root (network namespaces)" >&2; exit 1; }
}

bench_begin() {  # tag
  bench_tag="$1$$"
  bench_namespaces=()
  bench_pids=()
  bench_mounts=()
  bench_cgroups=()
  bench_exit_hooks=()
  daemon_pid=""
  work=$(mktemp -d)
  trap bench_cleanup EXIT
}

bench_on_exit() {  # command...
  bench_exit_hooks+=("$*")
}

# Stops whatever the run started, in the order that leaves nothing behind: the script's own
# hooks, the daemon (routing off), the peers, the namespaces, mounts and cgroups, then $work.
bench_cleanup() {
  local hook pid name
  for hook in "${bench_exit_hooks[@]}"; do eval "$hook" || true; done
  daemon_stop || true
  for pid in "${bench_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${bench_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  for name in "${bench_namespaces[@]}"; do ip netns delete "$name" 2>/dev/null || true; done
  for name in "${bench_mounts[@]}"; do umount "$name" 2>/dev/null || true; done
  for name in "${bench_cgroups[@]}"; do rmdir "$name" 2>/dev/null || true; done
  rm -rf "$work"
}

# A network namespace of the run (name it "$bench_tag-..."), its loopback up.
bench_namespace() {  # name
  ip netns add "$1"
  bench_namespaces+=("$1")
  ip -n "$1" link set lo up
}

# A veth pair between two namespaces of the run, each end with its address, both up.
bench_link() {  # namespace link address/prefix namespace link address/prefix
  ip -n "$1" link add "$2" type veth peer name "$5" netns "$4"
  ip -n "$1" addr add "$3" dev "$2"
  ip -n "$4" addr add "$6" dev "$5"
  ip -n "$1" link set "$2" up
  ip -n "$4" link set "$5" up
}

bench_two_namespaces() {  # host link, net link
  host="$bench_tag-host"
  net="$bench_tag-net"
  bench_namespace "$host"
  bench_namespace "$net"
  bench_link "$host" "$1" 198.51.100.1/24 "$net" "$2" 198.51.100.2/24
  ip -n "$host" route add default via 198.51.100.2
}

in_host() { ip netns exec "$host" "$@"; }
in_net() { ip netns exec "$net" "$@"; }

# A BPF file system mounted in $work/bpf for the run, unmounted at exit.
bench_bpf_folder() {
  mkdir -p "$work/bpf"
  mount -t bpf bpf "$work/bpf"
  bench_mounts+=("$work/bpf")
}

# Where the machine mounts the unified cgroup hierarchy.
bench_cgroup_root() {
  local root
  root=$(awk '$3 == "cgroup2" {print $2; exit}' /proc/self/mounts)
  [ -n "$root" ] || { echo "$bench_name: no cgroup v2 hierarchy is mounted" >&2; exit 1; }
  echo "$root"
}
# A cgroup of the run at the hierarchy's top (name it "$bench_tag-..."), removed at exit once
# empty.
bench_cgroup() {  # name
  local folder
  folder="$(bench_cgroup_root)/$1"
  mkdir "$folder"
  bench_cgroups+=("$folder")
}

# Starts a peer (any command, typically `ip netns exec NS PROGRAM ...`) in the background, its
# output and errors in FILE; stopped at exit. Its pid in $started: the program itself, as ip
# netns exec and taskset replace themselves with it.
bench_start() {  # file, command...
  local file=$1
  shift
  "$@" >"$file" 2>&1 &
  started=$!
  bench_pids+=("$started")
}

bench_stop() {  # pid
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# Waits until COMMAND succeeds, trying every 50 ms for at most SECONDS; if it never does, the
# script ends with WHAT (and FILE's content, when given) on its error output.
bench_wait() {  # seconds, what, [--show FILE], command...
  local tries=$(($1 * 20)) what=$2 shown=""
  shift 2
  if [ "$1" = --show ]; then
    shown=$2
    shift 2
  fi
  local try
  for ((try = 0; try < tries; try++)); do
    "$@" && return 0
    sleep 0.05
  done
  echo "$bench_name: $what" >&2
  [ -z "$shown" ] || sed 's/^/  /' "$shown" >&2 || true
  exit 1
}

# Witnesses for bench_wait.
says() { grep -q "$2" "$1" 2>/dev/null; }  # file, text
listening() {  # namespace ("" for the script's own), tcp|udp, port
  local kind=-t inside=()
  [ "$2" = udp ] && kind=-u
  [ -z "$1" ] || inside=(ip netns exec "$1")
  "${inside[@]}" ss -Hln "$kind" "sport = :$3" | grep -q .
}

# The daemon, in the host namespace, with the run's state folder, config ($work/extension.json)
# and control socket; daemon_prefix (e.g. taskset -c LIST) places it, daemon_bpf (a folder)
# pins its kernel programs there rather than in the system's folder. ctl must name vorlanectl.
daemon_prefix=()
daemon_bpf=""
daemon_answers() { in_host "$ctl" --socket "$work/engine.sock" status >/dev/null 2>&1; }
# Starts PROGRAM, waits until its control socket answers and applies $work/state.json.
daemon_start() {  # program
  local where=()
  [ -z "$daemon_bpf" ] || where=(--bpf-folder "$daemon_bpf")
  "${daemon_prefix[@]}" ip netns exec "$host" "$1" --state-dir "$work/state" --config "$work/extension.json" \
    --socket "$work/engine.sock" --flow-source linux "${where[@]}" >>"$work/daemon.log" 2>&1 &
  daemon_pid=$!
  bench_wait 10 "the daemon's control socket never answered" --show "$work/daemon.log" daemon_answers
  in_host "$ctl" --socket "$work/engine.sock" apply "$work/state.json" >/dev/null
}
# The CPU seconds of a process so far (all its threads).
cpu_of() { awk '{t += $1} END {printf "%.6f\n", t / 1e9}' /proc/"$1"/task/*/schedstat 2>/dev/null || echo 0; }
# Waits until the daemon has settled after its start (its walk of the processes, its first
# sweep): done once it takes no more CPU, as a user's daemon has long settled when an app runs.
daemon_settle() {
  local before after
  for _ in $(seq 40); do
    before=$(cpu_of "$daemon_pid")
    sleep 0.25
    after=$(cpu_of "$daemon_pid")
    awk -v a="$after" -v b="$before" 'BEGIN {exit !(a - b < 0.005)}' && return 0
  done
  echo "$bench_name: the daemon still works 10 s after its start; measuring anyway" >&2
}
# Stops the daemon and turns routing off: the guard a stopped daemon leaves (pinned apps stay
# offline) and its pinned kernel programs go too.
daemon_stop() {
  [ -n "$daemon_pid" ] || return 0
  daemon_leave
  daemon_routing_off
}
# Stops the daemon as a user's stop does: its guard stays.
daemon_leave() {
  bench_stop "$daemon_pid"
  daemon_pid=""
}
daemon_routing_off() {
  local where=()
  [ -z "$daemon_bpf" ] || where=(--bpf-folder "$daemon_bpf")
  in_host "$daemon" --remove-divert "${where[@]}" >/dev/null 2>&1 || true
}

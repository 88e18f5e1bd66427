# shellcheck shell=bash
# Sourced by the with-*.sh scripts: a private virtual display (Xvfb) and the helpers started on
# it, all stopped (last started first) and their folder removed when the script exits.
workdir=$(mktemp -d)
helper_pids=()
cleanup() {
  local i
  for ((i = ${#helper_pids[@]} - 1; i >= 0; i--)); do kill "${helper_pids[i]}" 2>/dev/null || true; done
  rm -rf "$workdir"
}
trap cleanup EXIT

# Starts Xvfb with one screen of the given size (WIDTHxHEIGHTxDEPTH) and exports its DISPLAY.
start_virtual_display() {
  exec 3>"$workdir/display"
  Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp >"$workdir/xvfb.log" 2>&1 &
  helper_pids+=($!)
  for _ in $(seq 100); do [ -s "$workdir/display" ] && break; sleep 0.05; done
  DISPLAY=":$(head -n1 "$workdir/display")"
  export DISPLAY
}

#!/usr/bin/env bash
# The app's launch and memory beside a bare Qt window (bench/bare_window.cpp), on a private
# virtual display with a window manager. Goals: launch to the first window at most 2.2 times the
# bare window's; resident memory one minute after launch at most 50 MB; no engine of the seller's
# page loaded (its library mapped, its processes running) before the purchase sheet opens.
#
#   bash scripts/with-wm.sh bash bench/app_launch.sh [build folder] [rounds]
#
# Launch: `rounds` (default 7) rounds, each starting the bare window, then the app (the arms
# alternate), timed from the start of the process to its first visible window; medians and their
# ratio are printed. Memory: both run side by side for a minute, then their VmRSS is read, with
# what the app holds beyond the bare window per mapped file (Rss from smaps, largest first). The app
# runs with its simulated engine (VORLANE_DEMO=1) in fresh folders of its own each time. Run as
# root, both arms run as the user "nobody", as the app does not run as root, from copies (with the
# app's modules beside it) in a folder nobody can reach: the build may lie in a home of mode 0700.
set -euo pipefail
build=${1:-build}
rounds=${2:-7}
app="$build/app/vorlane"
bare="$build/bench/bare_window"
if [ ! -x "$app" ] || [ ! -x "$bare" ]; then echo "app_launch: build $app and $bare first" >&2; exit 1; fi
command -v xdotool >/dev/null || { echo "app_launch: needs xdotool" >&2; exit 1; }
[ -n "${DISPLAY:-}" ] || { echo "app_launch: needs a display (run under scripts/with-wm.sh)" >&2; exit 1; }

work=$(mktemp -d)
chmod 755 "$work"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
if [ "$(id -u)" -eq 0 ]; then
  install -d -m 755 "$work/app" "$work/bench"
  install -m 755 "$app" "$build"/app/vorlane-*.so "$work/app/"
  install -m 755 "$bare" "$work/bench/"
  app=$work/app/vorlane bare=$work/bench/bare_window
fi

# Starts "$@" in fresh home and data folders (as nobody when root); its pid in $started.
start() {
  local home
  home=$(mktemp -d -p "$work")
  mkdir -p "$home/run"
  chmod 700 "$home/run"
  local as=()
  if [ "$(id -u)" -eq 0 ]; then
    chown -R 65534:65534 "$home"
    as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  fi
  "${as[@]}" env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
    XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run" VORLANE_DEMO=1 QT_QPA_PLATFORM=xcb \
    "$@" >"$home/out.log" 2>&1 &
  started=$!
  pids+=("$started")
}

now_ms() { date +%s%3N; }

# Milliseconds from the start of "$@" to its first visible window; the process is ended after.
launch_ms() {
  local begin end
  begin=$(now_ms)
  start "$@"
  xdotool search --sync --onlyvisible --pid "$started" >/dev/null
  end=$(now_ms)
  kill "$started"
  wait "$started" 2>/dev/null || true
  echo $((end - begin))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

bare_times=()
app_times=()
# One round of each first, not counted: the files of both are then in the page cache.
launch_ms "$bare" >/dev/null
launch_ms "$app" >/dev/null
for _ in $(seq "$rounds"); do
  bare_times+=("$(launch_ms "$bare")")
  app_times+=("$(launch_ms "$app")")
done
bare_median=$(printf '%s\n' "${bare_times[@]}" | median)
app_median=$(printf '%s\n' "${app_times[@]}" | median)
echo "launch to first window, ms (each round): bare ${bare_times[*]} | app ${app_times[*]}"
echo "launch median: bare ${bare_median} ms, app ${app_median} ms, ratio $(awk -v a="$app_median" -v b="$bare_median" 'BEGIN { printf "%.2f", a / b }')"

rss_mb() { awk '/^VmRSS:/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }
# Resident kB per mapped file (anonymous mappings as [anon]), one "name<TAB>kB" line each.
rss_by_mapping() {
  awk '/^[0-9a-f]+-[0-9a-f]+ / { name = ($6 == "") ? "[anon]" : $6; next }
       /^Rss:/ { rss[name] += $2 }
       END { for (n in rss) printf "%s\t%d\n", n, rss[n] }' "/proc/$1/smaps"
}
start "$bare"
bare_pid=$started
start "$app"
app_pid=$started
sleep 60
echo "resident memory at 1 min: bare $(rss_mb "$bare_pid") MB, app $(rss_mb "$app_pid") MB"
rss_by_mapping "$bare_pid" >"$work/bare.rss"
rss_by_mapping "$app_pid" >"$work/app.rss"
echo "the app beyond the bare window, MB (the 20 largest):"
awk -F'\t' 'NR == FNR { bare[$1] = $2; next } { extra = $2 - bare[$1]; if (extra > 0) printf "%8.2f  %s\n", extra / 1024, $1 }' \
  "$work/bare.rss" "$work/app.rss" | sort -rn | awk 'NR <= 20'
if grep -q WebEngine "/proc/$app_pid/maps"; then echo "app maps the web engine: yes"; else echo "app maps the web engine: no"; fi
engines=$(pgrep -c -f QtWebEngineProcess || true)
echo "engine processes running: ${engines}"

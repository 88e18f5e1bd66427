#!/usr/bin/env bash
# Builds Vorlane, installs it (under /usr/local; the polkit action under /usr/share) and starts
# the app, which routes this machine's traffic. The app runs as the user who ran sudo, never as
# root:
#   - where systemd runs, the app installs the service once through its helper (the password
#     prompt of its own polkit action) and talks to it; the service keeps running after the app
#     quits and starts with the computer;
#   - where it does not, this command runs the daemon as root under a supervisor of its own
#     (scripts/supervise-daemon.sh: started again after a crash, its divert removed), and the app
#     talks to it over the control socket; quitting the app stops it.
# VORLANE_DEMO=1 runs the app with its simulated engine instead, installing and routing nothing.
# Without a display the app runs headless (offscreen, no window, no tray).
# VORLANE_USER=NAME names the user the app runs as, for a root shell without sudo (a minimal
# Debian has none): su -c 'VORLANE_USER=NAME bash scripts/run.sh'.
# scripts/uninstall.sh removes what this command installs.
set -euo pipefail
cd "$(dirname "$0")/.."
# Root's tools (runuser, ip, nft) also where `su -c` kept the user's PATH, without the sbin folders.
export PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin"

# The user the app runs as: the one named by VORLANE_USER, else the one running this when that
# is not root, else the one who ran sudo, else the one whose login this shell belongs to (su
# from the user's own session: the kernel's record of the login).
login_user() {
  local uid
  uid=$(cat /proc/self/loginuid 2>/dev/null) || return 0
  case "$uid" in ''|0|4294967295) return 0 ;; esac
  getent passwd "$uid" | cut -d: -f1
}
app_user=""
if [ -n "${VORLANE_USER:-}" ]; then
  app_user=$VORLANE_USER
elif [ "$(id -u)" -ne 0 ]; then
  app_user=$(id -un)
elif [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
  app_user=$SUDO_USER
else
  app_user=$(login_user)
fi
if [ -z "$app_user" ] || ! id -u "$app_user" >/dev/null 2>&1 || [ "$(id -u "$app_user")" -eq 0 ]; then
  echo "run: Vorlane's app does not run as root. As the user who will use Vorlane run: sudo bash scripts/run.sh;" \
       "without sudo, name that user from a root shell: su -c 'VORLANE_USER=NAME bash scripts/run.sh'" >&2
  exit 1
fi
if [ "$(id -u)" -ne 0 ] && [ "$app_user" != "$(id -un)" ]; then
  echo "run: only root can run Vorlane for another user ($app_user)" >&2
  exit 1
fi
if [ "${VORLANE_DEMO:-}" != 1 ] && [ "$(id -u)" -ne 0 ]; then
  echo "run: installing and routing need root: sudo bash scripts/run.sh" >&2
  exit 1
fi

bash scripts/setup.sh
# A unity build, as CI builds these programs: about a third of the compile time of one file at a
# time. Its lines go to a log; only a failure shows them.
mkdir -p build
echo "run: building Vorlane (minutes the first time; the log is build/run-build.log)" >&2
if ! { cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORLANE_UNITY=ON &&
       cmake --build build --target vorlane vorlane-extension vorlanectl; } >build/run-build.log 2>&1; then
  tail -n 40 build/run-build.log >&2
  echo "run: the build failed; the whole log is build/run-build.log" >&2
  exit 1
fi

app_uid=$(id -u "$app_user")
# Runs a command as the app's user (as themselves when that is who runs this).
as_user() {
  if [ "$(id -u)" -eq "$app_uid" ]; then "$@"; else runuser -u "$app_user" -- "$@"; fi
}
# The private runtime folder of the app's user, which Qt wants and sudo leaves unset: the
# session's own where there is one, else a new one only that user can enter, removed when this
# command ends.
made_runtime=""
if [ -n "${XDG_RUNTIME_DIR:-}" ] && [ "$(stat -c %u "$XDG_RUNTIME_DIR" 2>/dev/null)" = "$app_uid" ]; then
  runtime=$XDG_RUNTIME_DIR
elif [ -d "/run/user/$app_uid" ]; then
  runtime=/run/user/$app_uid
else
  runtime=$(mktemp -d -t "vorlane-runtime-$app_uid.XXXXXX")
  chown "$app_uid" "$runtime"
  made_runtime=$runtime
fi
# shellcheck disable=SC2317  # run by the EXIT trap
forget_runtime() {
  if [ -n "$made_runtime" ]; then as_user rm -rf -- "$made_runtime" || true; fi
}
trap forget_runtime EXIT

# Runs the app as its user with a clean environment that keeps what the desktop session needs:
# the display, its authority, the runtime folder and the session bus (the user's keyring is
# reached through it), plus the language and the given VAR=value pairs.
run_app() {
  local home keep=() name
  home=$(getent passwd "$app_user" | cut -d: -f6)
  keep+=("HOME=$home" "USER=$app_user" "LOGNAME=$app_user" "PATH=/usr/local/bin:/usr/bin:/bin"
         "SHELL=$(getent passwd "$app_user" | cut -d: -f7)" "XDG_RUNTIME_DIR=$runtime")
  # The session bus: as given, else systemd's for the user, else the one the user's own
  # processes name (dbus-launch, dbus-run-session).
  local bus=${DBUS_SESSION_BUS_ADDRESS:-}
  if [ -z "$bus" ] && [ -S "$runtime/bus" ]; then bus="unix:path=$runtime/bus"; fi
  if [ -z "$bus" ]; then
    if bus=$(bash scripts/find-session-bus.sh "$app_user" "${DISPLAY:-}"); then
      echo "run: the session bus, as $app_user's processes name it: $bus" >&2
    else
      bus=""
      echo "run: no session bus found for $app_user: proxy passwords cannot reach the keyring; keep yours with" \
           "sudo --preserve-env=DBUS_SESSION_BUS_ADDRESS bash scripts/run.sh" >&2
    fi
  fi
  [ -z "$bus" ] || keep+=("DBUS_SESSION_BUS_ADDRESS=$bus")
  local wayland=${WAYLAND_DISPLAY:-}
  if [ -z "$wayland" ] && [ -z "${DISPLAY:-}" ] && [ -S "$runtime/wayland-0" ]; then wayland="wayland-0"; fi
  [ -z "$wayland" ] || keep+=("WAYLAND_DISPLAY=$wayland")
  for name in DISPLAY XAUTHORITY LANG LANGUAGE LC_ALL LC_MESSAGES LC_CTYPE TZ TERM QT_QPA_PLATFORM \
              XDG_SESSION_TYPE XDG_CURRENT_DESKTOP XDG_DATA_DIRS XDG_CONFIG_DIRS; do
    [ -z "${!name:-}" ] || keep+=("$name=${!name}")
  done
  if [ -n "${DISPLAY:-}" ] && [ -z "${XAUTHORITY:-}" ] && [ -f "$home/.Xauthority" ]; then
    keep+=("XAUTHORITY=$home/.Xauthority")
  fi
  as_user env -i "${keep[@]}" "$@"
}

tray_line() {
  echo "run: Vorlane keeps running in the tray when its window closes; quit it from the tray icon's menu or with Ctrl+C here" >&2
}
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
  echo "run: no display; the app runs headless (Ctrl+C stops it)" >&2
fi
if [ "${VORLANE_DEMO:-}" = 1 ]; then
  tray_line
  run_app VORLANE_DEMO=1 "$PWD/build/app/vorlane" "$@"
  exit
fi

cmake --install build --prefix /usr/local >/dev/null
echo "run: installed as $app_user's Vorlane; vorlanectl --help explains the command line; scripts/uninstall.sh removes it" >&2
if [ -d /run/systemd/system ]; then
  tray_line
  run_app /usr/local/bin/vorlane "$@"
  exit
fi

# No systemd: the daemon runs here, as root, for as long as the app runs.
daemon=/usr/local/libexec/vorlane/vorlane-extension
config=/etc/vorlane/extension.json
# The app's user may talk to the daemon (the users already allowed stay allowed).
allowed=$( { [ -f "$config" ] && tr -d '\n' <"$config" | grep -o '"allowedUids"[^]]*' | grep -o '[0-9][0-9]*'; echo "$app_uid"; } |
          sort -nu | paste -sd, -)
install -d -m 755 "$(dirname "$config")"
# The engine version the build's programs speak, as its configure wrote it.
engine_version=$(cat build/engine-version)
printf '{"engineVersion": %s, "allowedUids": [%s]}\n' "$engine_version" "$allowed" >"$config.new"
chmod 644 "$config.new"
mv -f "$config.new" "$config"

# One supervisor for the machine: a second run finds it (through its lock) and only opens the
# app, which hands over to the one that runs.
pause_file="$runtime/vorlane-paused"
exec 9>/run/vorlane-supervisor.lock
supervisor=""
if flock -n 9; then
  echo "run: no systemd here: the daemon runs as root under this command's supervisor and stops when Vorlane quits" >&2
  bash scripts/supervise-daemon.sh "$daemon" "$pause_file" --flow-source linux &
  supervisor=$!
  # shellcheck disable=SC2317  # run by the EXIT trap
  stop_supervisor() {
    echo "run: Vorlane quit: stopping its daemon" >&2
    kill -TERM "$supervisor" 2>/dev/null || true
    wait "$supervisor" 2>/dev/null || true
    # The app's own removal turns routing off with "removed" in its request: once the daemon
    # and its guard are gone, the request goes too. (Read as the user, never followed through
    # a link or waited on.)
    local request
    request=$(as_user dd if="$pause_file" iflag=nonblock,nofollow bs=16 count=1 status=none 2>/dev/null || true)
    if [ "$request" = removed ]; then as_user rm -f -- "$pause_file" || true; fi
    forget_runtime
  }
  trap stop_supervisor EXIT
fi
exec 9>&-
tray_line
status=0
run_app VORLANE_ENGINE=session "VORLANE_PAUSE_FILE=$pause_file" /usr/local/bin/vorlane "$@" || status=$?
exit "$status"

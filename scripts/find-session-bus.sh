#!/usr/bin/env bash
# Prints the address of USER's desktop session bus, as that user's own processes know it, for
# the run command when sudo dropped DBUS_SESSION_BUS_ADDRESS and the bus is not at
# /run/user/UID/bus (a session started with dbus-launch or dbus-run-session). Exits 1 when no
# process of the user names a usable one.
#
# Everything here runs as USER (started as root, it runs itself again as USER, read from its
# standard input, so that its folder need not be one USER may enter): the kernel lets
# it read the environment only of that user's own processes, and a process of another user is
# skipped all the same. An address counts only when it names a unix socket that is there: a
# path whose socket USER owns, or an abstract socket that a process of USER listens on (an
# abstract name has no owner: when the user's bus is gone, another user may listen under its
# name, and keyring calls would go to them). Any other form (several
# addresses, a tcp address, odd characters) is ignored, and the address is only ever printed,
# never run or evaluated. Where processes name different buses, those that share DISPLAY (when
# given) are asked first, and the bus most of them name wins.
#
#   find-session-bus.sh USER [DISPLAY]
set -uo pipefail
user=${1:?user} display=${2:-}
uid=$(id -u "$user" 2>/dev/null) || { echo "find-session-bus: no user $user" >&2; exit 1; }
if [ "$(id -u)" -ne "$uid" ]; then
  [ "$(id -u)" -eq 0 ] || { echo "find-session-bus: run as $user or as root" >&2; exit 1; }
  # An empty environment: nothing of the caller's reaches the user's side.
  exec runuser -u "$user" -- env -i PATH=/usr/bin:/bin bash -s -- "$user" "$display" <"${BASH_SOURCE[0]}"
fi

# The address when it names a socket that can be used, else nothing.
usable() {
  local address=$1 socket
  [[ $address =~ ^unix:(path|abstract)=([A-Za-z0-9_./-]+)(,guid=[0-9a-f]+)?$ ]] || return 1
  socket=${BASH_REMATCH[2]}
  if [ "${BASH_REMATCH[1]}" = path ]; then
    # The socket itself (never a link), the user's own.
    [ "$(stat -c '%u %F' -- "$socket" 2>/dev/null)" = "$uid socket" ]
  else
    # Listening (flags 00010000) under that abstract name, the socket held by a process of the
    # user's own: its inode among that process's open files, which the kernel shows only to the
    # process's own user.
    local inode folder own=()
    inode=$(awk -v name="@$socket" '$4 == "00010000" && $8 == name { print $7; exit }' /proc/net/unix)
    [[ $inode =~ ^[0-9]+$ ]] || return 1
    for folder in /proc/[0-9]*; do
      [ -O "$folder" ] && own+=("$folder/fd")
    done
    [ ${#own[@]} -gt 0 ] || return 1
    [ -n "$(find "${own[@]}" -maxdepth 1 -lname "socket:\[$inode\]" -print -quit 2>/dev/null)" ]
  fi
}

# One line per process of the user that has a bus: "SAME-DISPLAY ADDRESS", SAME-DISPLAY 1 when
# the process runs on DISPLAY.
candidates() {
  local folder entry bus shown
  for folder in /proc/[0-9]*; do
    [ -O "$folder" ] || continue  # a process of this user
    bus="" shown=""
    while IFS= read -r -d '' entry; do
      case "$entry" in
        DBUS_SESSION_BUS_ADDRESS=*) bus=${entry#*=} ;;
        DISPLAY=*) shown=${entry#*=} ;;
      esac
    done 2>/dev/null <"$folder/environ"
    [ -n "$bus" ] || continue
    echo "$([ -n "$display" ] && [ "$shown" = "$display" ] && echo 1 || echo 0) $bus"
  done
}

found=$(candidates | sort | uniq -c | sort -k2,2nr -k1,1nr |
        while read -r _ _ address; do
          if usable "$address"; then echo "$address"; break; fi
        done)
[ -n "$found" ] || exit 1
echo "$found"

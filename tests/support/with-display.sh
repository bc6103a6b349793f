#!/usr/bin/env bash
# Runs a command on a private X display (Xvfb, display number chosen by the server, cookie
# authentication) with a window manager, in a private D-Bus session, then tears everything down.
#   with-display.sh <command> [args...]
set -euo pipefail
dir=$(mktemp -d)
cleanup() {
  [ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null
  [ -n "${x_pid:-}" ] && kill "$x_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
cookie=$(mcookie)
touch "$dir/auth"
xauth -q -f "$dir/auth" add :0 MIT-MAGIC-COOKIE-1 "$cookie"
exec {fd}>"$dir/display"
Xvfb -displayfd "$fd" -auth "$dir/auth" -nolisten tcp -screen 0 1280x1024x24 >"$dir/xvfb.log" 2>&1 &
x_pid=$!
exec {fd}>&-
for _ in $(seq 200); do [ -s "$dir/display" ] && break; sleep 0.05; done
number=$(tr -d '\n' <"$dir/display")
[ -n "$number" ] || { cat "$dir/xvfb.log" >&2; exit 1; }
xauth -q -f "$dir/auth" add ":$number" MIT-MAGIC-COOKIE-1 "$cookie"
export DISPLAY=":$number" XAUTHORITY="$dir/auth"
openbox --sm-disable >"$dir/wm.log" 2>&1 &
wm_pid=$!
# The window manager announces itself on the root window once it manages windows.
for _ in $(seq 200); do wmctrl -m >/dev/null 2>&1 && break; sleep 0.05; done
set +e
dbus-run-session -- "$@"
status=$?
exit $status

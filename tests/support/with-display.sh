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
# -noreset: the server does not start over each time its last client leaves (as it could before
# the window manager connects).
Xvfb -displayfd "$fd" -noreset -auth "$dir/auth" -nolisten tcp -screen 0 1280x1024x24 \
  >"$dir/xvfb.log" 2>&1 &
x_pid=$!
exec {fd}>&-
for _ in $(seq 600); do [ -s "$dir/display" ] && break; sleep 0.05; done
number=$(tr -d '\n' <"$dir/display")
[ -n "$number" ] || { cat "$dir/xvfb.log" >&2; exit 1; }
xauth -q -f "$dir/auth" add ":$number" MIT-MAGIC-COOKIE-1 "$cookie"
export DISPLAY=":$number" XAUTHORITY="$dir/auth"
# The window manager announces itself on the root window once it manages windows. One that has
# not done so within 30 s, or has ended, is started again: on a loaded machine a test once ran on
# a display without one.
wm_ready() { wmctrl -m >/dev/null 2>&1; }
for attempt in 1 2 3; do
  openbox --sm-disable >>"$dir/wm.log" 2>&1 &
  wm_pid=$!
  for _ in $(seq 600); do
    wm_ready && break
    kill -0 "$wm_pid" 2>/dev/null || break
    sleep 0.05
  done
  wm_ready && break
  echo "with-display.sh: the window manager did not start (attempt $attempt)" >&2
  kill "$wm_pid" 2>/dev/null || true
  cat "$dir/wm.log" >&2
done
wm_ready || exit 1
set +e
dbus-run-session -- "$@"
status=$?
# A failing test says whether the display it ran on was still whole.
if [ "$status" -ne 0 ]; then
  kill -0 "$wm_pid" 2>/dev/null || echo "with-display.sh: the window manager had ended" >&2
  kill -0 "$x_pid" 2>/dev/null || echo "with-display.sh: the X server had ended" >&2
  cat "$dir/wm.log" "$dir/xvfb.log" >&2
fi
exit $status

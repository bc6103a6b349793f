# Helpers sourced by the desktop tests (which run on a display made by with-display.sh).

# Registers, in the private XDG folders of the current environment, a "browser" that only
# appends each URL it is given to a log file, as the default application for http, https and
# mailto URLs.
#   install_fake_browser <folder for the script> <log file>
install_fake_browser() {
  local dir=$1 log=$2
  mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME"
  cat >"$dir/fake-browser" <<SCRIPT
#!/bin/sh
printf '%s\n' "\$1" >>"$log"
SCRIPT
  chmod +x "$dir/fake-browser"
  cat >"$XDG_DATA_HOME/applications/fake-browser.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Fake browser
Exec=$dir/fake-browser %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;
DESKTOP
  cat >"$XDG_CONFIG_HOME/mimeapps.list" <<LIST
[Default Applications]
x-scheme-handler/http=fake-browser.desktop
x-scheme-handler/https=fake-browser.desktop
x-scheme-handler/mailto=fake-browser.desktop
LIST
}

# Polls a command for up to $1 seconds.
wait_for() {
  local limit=$1
  shift
  for _ in $(seq $((limit * 10))); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# The size of a window as "WIDTHxHEIGHT".
window_size() {
  xwininfo -id "$1" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}'
}
window_size_is() { [ "$(window_size "$1")" = "$2" ]; }

# The first visible window with exactly this title, once the window manager manages it (so that
# it can be resized, clicked and closed as a user would), waiting up to 60 s for it.
find_window() {
  local title=$1 id='' managed
  for _ in $(seq 600); do
    id=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -1 || true)
    if [ -n "$id" ]; then
      managed=$(wmctrl -l 2>/dev/null || true)
      [[ $managed == *"$(printf '0x%08x' "$id") "* ]] && { echo "$id"; return 0; }
    fi
    sleep 0.1
  done
  return 1
}

# True when none of the given processes is still running (gone, or a zombie).
processes_ended() {
  local pid state
  for pid in "$@"; do
    state=$(ps -o stat= -p "$pid" 2>/dev/null || true)
    [ -z "$state" ] || [[ $state == Z* ]] || return 1
  done
}

# Closes the window titled $2 of process $1 as a user would (the window manager sends
# WM_DELETE_WINDOW) and checks that the process ends with status 0 and that none of its child
# processes outlives it. Prints what went wrong and returns 1 on failure. Call it in the shell
# that started the process (not in a subshell), so that it can wait for it.
close_window_and_check() {
  local pid=$1 title=$2 children status=0
  children=$(pgrep -P "$pid" || true)
  if [ -z "$children" ]; then
    echo "FAIL: expected the web view's helper processes as children of $pid" >&2
    return 1
  fi
  wmctrl -c "$title"
  if ! wait_for 20 processes_ended "$pid"; then
    echo "FAIL: the process did not end within 20 s of closing the window" >&2
    return 1
  fi
  wait "$pid" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "FAIL: exit status $status after closing the window" >&2
    return 1
  fi
  # shellcheck disable=SC2086
  if ! wait_for 10 processes_ended $children; then
    echo "FAIL: child processes still running after exit: $children" >&2
    return 1
  fi
}

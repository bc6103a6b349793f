#!/bin/sh
# with-secret-service.sh [--no-default-keyring | --no-service] COMMAND [ARG...]
# Runs COMMAND inside a private D-Bus session whose Secret Service is a fresh GNOME Keyring, with
# HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR in a new temporary folder: tests never see the user's
# session, keyring or home. DISPLAY is unset, so nothing can ever show a prompt. The keyring has
# an unlocked login collection as its default, or, with --no-default-keyring, no collection at
# all. TALLOWFEN_PRIVATE_SECRET_SERVICE=1 tells COMMAND where it runs. With --no-service there is
# no Secret Service at all: nobody owns its name on the private bus, which can start nothing, and
# TALLOWFEN_PRIVATE_SECRET_SERVICE=none says so. The folder is removed afterwards; the exit
# status is COMMAND's.
set -eu

if [ "${1-}" = "--inside-bare-session" ]; then
  shift
  TALLOWFEN_PRIVATE_SECRET_SERVICE=none exec "$@"
fi

if [ "${1-}" = "--inside-session" ]; then
  password=$2
  shift 2
  # A non-empty password makes the daemon create and unlock the login keyring without asking;
  # an empty one creates none.
  printf %s "$password" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  tries=0
  until dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus / \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
      grep -q true; do
    tries=$((tries + 1))
    if [ "$tries" -ge 200 ]; then
      echo "with-secret-service.sh: the Secret Service did not start" >&2
      exit 1
    fi
    sleep 0.05
  done
  TALLOWFEN_PRIVATE_SECRET_SERVICE=1 exec "$@"
fi

password=tallowfen-test-keyring
bare=
case "${1-}" in
  --no-default-keyring) password= && shift ;;
  --no-service) bare=1 && shift ;;
esac

for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
  command -v "$tool" >/dev/null || {
    echo "with-secret-service.sh: $tool is missing (see deps/apt-packages.txt)" >&2
    exit 1
  }
done

root=$(mktemp -d "${TMPDIR:-/tmp}/tallowfen-keyring.XXXXXX")
trap 'rm -rf "$root"' EXIT INT TERM
mkdir -m 700 "$root/home" "$root/data" "$root/runtime"
private() {
  env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS \
    HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_RUNTIME_DIR="$root/runtime" \
    XDG_CONFIG_HOME="$root/home/.config" XDG_CACHE_HOME="$root/home/.cache" "$@"
}
status=0
if [ -z "$bare" ]; then
  private dbus-run-session -- "$0" --inside-session "$password" "$@" || status=$?
  exit "$status"
fi
# A session bus like the usual one but for the folders of activatable services: it starts nothing.
cat >"$root/bus.conf" <<END
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$root/runtime</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
END
private dbus-run-session --config-file="$root/bus.conf" -- "$0" --inside-bare-session "$@" ||
  status=$?
exit "$status"

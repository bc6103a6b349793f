#!/usr/bin/env bash
# The real program started where no display can be opened: the shell cannot start, so the
# process ends with status 101 and exactly the fatal line, and no sync task ever ran.
set -euo pipefail
program=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
HOME=$work XDG_DATA_HOME=$work/data "$program" 2>"$work/stderr" || status=$?
[ "$status" -eq 101 ] || { echo "FAIL: exit status $status, expected 101" >&2; exit 1; }
[ "$(cat "$work/stderr")" = "error while running desktop application: cannot open display" ] || {
  echo "FAIL: stderr was:" >&2; cat "$work/stderr" >&2; exit 1; }
[ ! -e "$work/data/tallowfen" ] || { echo "FAIL: a sync task wrote state" >&2; exit 1; }
echo "no display: status 101 with the fatal line"

#!/usr/bin/env bash
# Desktop test of the shell in a real WebKitGTK window: the probe page checks the bridge, the
# flag, argument errors, grants, the opener, the asset scheme and the window's confinement to its
# own origin from inside; this script checks the window from outside (size, minimum size, icon),
# that the opener reached the system's default application (a fake browser registered in a
# private XDG home), that nothing of another origin (a stand-in server) was loaded, and that
# closing the window ends the process with status 0 and leaves no child process.
#   probe_test.sh <shell-probe> <tallowfen-standin> <artifact folder>
#   (run on a display: see with-display.sh)
set -euo pipefail
probe=$1
standin=$2
artifacts=$3
work=$(mktemp -d)
pid=
standin_pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# shellcheck source=../../support/desktop.sh
source "$(dirname "$0")/../../support/desktop.sh"

export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config \
  XDG_CACHE_HOME=$work/cache NO_AT_BRIDGE=1
mkdir -p "$HOME" "$XDG_CACHE_HOME"
install_fake_browser "$work" "$work/opened.log"

# Another origin: a frame page that would try the bridge's channel and tell its own server what it
# got, and a page for the window to be sent to.
"$standin" --port 0 >"$work/standin.out" 2>"$work/standin.err" &
standin_pid=$!
wait_for 10 test -s "$work/standin.out" || { cat "$work/standin.err" >&2; exit 1; }
elsewhere=http://127.0.0.1:$(head -1 "$work/standin.out")
frame_page='<!doctype html><script>
const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tallowfen;
const report = (what) => fetch("/frame-report", { method: "POST", body: JSON.stringify(what) });
if (channel) channel.postMessage(JSON.stringify({ cmd: "probe_secret", json: {} })).then(
  (reply) => report({ reply }), (error) => report({ error: String(error) }));
else report({ channel: "none" });
</script>'
for path in /frame.html /elsewhere.html; do
  jq -n --arg path "$path" --arg body "$frame_page" \
    '{path: $path, default: {status: 200, body: $body, content_type: "text/html"}}' |
    curl -sf -X POST "$elsewhere/_standin/script" -d @- >/dev/null
done

report=$work/report.json
"$probe" "$report" "$elsewhere" 2>"$work/stderr.log" &
pid=$!
if ! wait_for 60 test -s "$report"; then
  cat "$work/stderr.log" >&2
  echo "FAIL: the probe page never reported" >&2
  exit 1
fi

# Compares a jq expression over the report (keys sorted) with its expected compact JSON.
expect() {
  local got
  got=$(jq -cS "$1" "$report")
  [ "$got" = "$2" ] || fail "$1: got $got, expected $2"
}
expect '.crashed' 'null'
expect '.globals' '{"bridge":"object","bridgeKeys":["invoke"],"channel":"undefined","flag":true,"flagAfterWrite":true,"flagWritable":false,"globalApi":"undefined","invoke":"function","ownNames":["__TALLOWFEN_BRIDGE__","isTallowfenShell"],"writeThrew":true}'
expect '.echo' '{"ok":true,"value":{"a":1,"list":[true,null],"nested":{"s":"x"}}}'
expect '.echoDefault' '{"ok":true,"value":{}}'
expect '.arg' '{"ok":true,"value":"text"}'
expect '.argNumber' '{"error":"invalid args `value` for command `probe_arg`: invalid type: integer, expected a string","ok":false,"type":"string"}'
expect '.argMissing' '{"error":"invalid args `value` for command `probe_arg`: command probe_arg missing required key value","ok":false,"type":"string"}'
expect '.argBytes' '{"error":"invalid args `value` for command `probe_arg`: command probe_arg expected a value for key value but the IPC call used a bytes payload","ok":false,"type":"string"}'
expect '.fail' '{"error":"probe failure \"quoted\"","ok":false,"type":"string"}'
expect '.notFound' '{"error":"Command probe_nope not found","ok":false,"type":"string"}'
expect '.spaced' '{"error":"Command  probe_echo not found","ok":false,"type":"string"}'
expect '.cased' '{"error":"Command Probe_echo not found","ok":false,"type":"string"}'
expect '.dropped' '{"error":"Command probe_drop ended without an answer","ok":false,"type":"string"}'
expect '.async' '[{"ok":true,"value":"async one"},{"ok":true,"value":"async two"}]'
expect '.version' '{"ok":true,"value":"0.1.0"}'
expect '.title' '{"ok":true,"value":"Tallowfen Agent"}'
expect '.innerSize' '{"ok":true,"value":{"height":640,"width":860}}'
expect '.setTitle' '{"error":"plugin:window|set_title not allowed on window `main`; permissions that allow it: core:window:allow-set-title","ok":false,"type":"string"}'
expect '.unknownPlugin' '{"error":"plugin:fs|read_file not allowed on window `main`","ok":false,"type":"string"}'
expect '.openFile' '{"error":"Not allowed to open this URL: it matches none of the URL opener'"'"'s allowed patterns","ok":false,"type":"string"}'
expect '.openHttps' '{"ok":true,"value":null}'
expect '.fileClickPrevented' 'false'
expect '.assets.root | [.status, .type]' '[200,"text/html"]'
expect '.assets.unknown | [.status, .type, (.text | startswith("<!doctype html>"))]' '[200,"text/html",true]'
expect '.assets.script | [.status, .type]' '[200,"text/javascript"]'
expect '.assets.lazy' '"lazy module"'
expect '.location' '"tallowfen://localhost/index.html"'
# Only the top frame of the shell's own origin reaches the commands: a frame of the same origin
# sees neither the bridge nor the channel, and a frame of another origin is not even loaded.
expect '.frames' '{"otherLocation":"about:blank","own":{"bridge":"undefined","channel":"undefined","flag":"undefined","reply":null}}'
expect '.navigation' '{"echo":{"ok":true,"value":{"still":"here"}},"stayed":true}'
for path in /frame.html /frame-report /elsewhere.html; do
  got=$(curl -sf "$elsewhere/_standin/requests?path=$path" | jq length)
  [ "$got" = 0 ] || fail "the window loaded $path from another origin ($got requests)"
done
grep -q "probe_secret answered" "$work/stderr.log" && fail "a frame of another origin got an answer"
expect '.viewport' '[860,640]'

# The opener handed exactly the five admitted URLs to the default application: three from the
# page's link clicks and call, two from plain clicks on links to the web and to mail.
five_opened() { [ "$(wc -l <"$work/opened.log" 2>/dev/null || echo 0)" -ge 5 ]; }
wait_for 20 five_opened || fail "the fake browser was not started five times"
opened=$(sort "$work/opened.log" 2>/dev/null | tr '\n' ' ')
[ "$opened" = "https://example.test/blank-target https://example.test/ctrl-click https://example.test/invoked https://example.test/plain-link mailto:help@example.test " ] ||
  fail "opened URLs: $opened"

# The window from outside.
window=$(find_window "Tallowfen Agent") || fail "no visible window named Tallowfen Agent"
window_size_is "$window" 860x640 || fail "window size $(window_size "$window"), expected 860x640"
xprop -id "$window" WM_NORMAL_HINTS | grep -F "program specified minimum size: 520 by 560" >/dev/null ||
  fail "no minimum size 520 by 560 in WM_NORMAL_HINTS"
xprop -id "$window" _NET_WM_ICON | grep -F "Icon (32 x 32)" >/dev/null || fail "no 32 x 32 window icon"
mkdir -p "$artifacts"
import -window root "$artifacts/shell-probe.png"
xdotool windowsize "$window" 300 300
wait_for 5 window_size_is "$window" 520x560 ||
  fail "shrunk to $(window_size "$window"), expected the minimum 520x560"
xdotool windowsize "$window" 1100 900
wait_for 5 window_size_is "$window" 1100x900 || fail "grown to $(window_size "$window"), expected 1100x900"

# Closing the window ends the process with status 0 and no child process is left.
close_window_and_check "$pid" "Tallowfen Agent" || failures=$((failures + 1))
pid=
grep -q "setup hook: 1 window(s)" "$work/stderr.log" || fail "the setup hook did not run once"

if [ "$failures" -gt 0 ]; then
  echo "--- probe stderr" >&2
  cat "$work/stderr.log" >&2
  exit 1
fi
echo "shell probe: all checks passed"

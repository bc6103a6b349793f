#!/usr/bin/env bash
# Desktop test of the program in a real window, against the stand-in server, with HOME and the
# XDG folders in a temporary folder and no Secret Service (the credential store then uses its
# fallback file).
#   First run, not paired: the window "Tallowfen Agent" appears at 860 x 640 and cannot be made
#   smaller than 520 x 560; the page renders (screenshots kept); clicking Connect makes the page
#   ask the stand-in for a device code from the origin tallowfen://localhost and open the
#   verification page in the default browser; closing the window ends the process with status 0
#   and leaves no child process.
#   Second run, paired: within seconds of start both sync loops post the fixture sessions with
#   the stored key.
#   Third run, paired, with the server never answering: closing the window while both loops
#   wait on their posts ends the process with status 0 at once, and the state files the second
#   run wrote are still whole.
#
#   program_test.sh <program> <tallowfen-standin> <port> <artifact folder>
#   (run on a display: see with-display.sh)
set -euo pipefail
program=$1
standin=$2
port=$3
artifacts=$4
work=$(mktemp -d)
program_pid=
standin_pid=
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null
  [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# shellcheck source=../support/desktop.sh
source "$(dirname "$0")/../support/desktop.sh"
title="Tallowfen Agent"
api_key=tfk_desktop_test_key_5d41402abc4b2a76
mkdir -p "$artifacts"

export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config \
  XDG_CACHE_HOME=$work/cache NO_AT_BRIDGE=1
# No Secret Service answers here: every vault call fails at once.
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
install_fake_browser "$work" "$work/opened.log"

# One Codex session and one Claude Code transcript, two messages each.
codex=$HOME/.codex
mkdir -p "$codex/sessions/index" "$codex/sessions/2025/01/02"
cat >"$codex/sessions/2025/01/02/rollout-desktop.jsonl" <<'LINES'
{"timestamp":"2025-01-02T10:00:00.000Z","type":"session_meta","payload":{"cwd":"/work/project","cli_version":"0.9.0"}}
{"timestamp":"2025-01-02T10:00:01.000Z","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"first codex message"}]}}
{"timestamp":"2025-01-02T10:00:02.000Z","type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":"second codex message"}]}}
LINES
cat >"$codex/sessions/index/catalog.jsonl" <<'LINES'
{"session_id":"desktop-codex","rollout_path":"sessions/2025/01/02/rollout-desktop.jsonl","created_at":"2025-01-02T10:00:00.000Z","session_source":"cli"}
LINES
mkdir -p "$HOME/.claude/projects/-work-project"
cat >"$HOME/.claude/projects/-work-project/desktop-claude.jsonl" <<'LINES'
{"type":"user","sessionId":"desktop-claude","cwd":"/work/project","version":"2.0.0","timestamp":"2025-01-02T11:00:00.000Z","message":{"role":"user","content":"first claude message"}}
{"type":"assistant","sessionId":"desktop-claude","cwd":"/work/project","version":"2.0.0","timestamp":"2025-01-02T11:00:01.000Z","message":{"role":"assistant","content":[{"type":"text","text":"second claude message"}]}}
LINES

"$standin" --port "$port" --api-key "$api_key" >"$work/standin.out" 2>"$work/standin.err" &
standin_pid=$!
if ! wait_for 10 test -s "$work/standin.out"; then
  cat "$work/standin.err" >&2
  echo "FAIL: the stand-in server did not start on port $port" >&2
  exit 1
fi
base=http://127.0.0.1:$port
# The requests the stand-in recorded for a path, as a JSON array.
requests() { curl -sf "$base/_standin/requests?path=$1"; }
has_requests() { [ "$(requests "$1" | jq "$2")" = true ]; }

start_program() {
  "$program" 2>>"$work/program.err" &
  program_pid=$!
  window=$(find_window "$title") || {
    cat "$work/program.err" >&2
    echo "FAIL: no window titled $title" >&2
    exit 1
  }
}

# --- First run: not paired.
start_program
window_size_is "$window" 860x640 || fail "window size $(window_size "$window"), expected 860x640"
xprop -id "$window" WM_NORMAL_HINTS | grep -F "program specified minimum size: 520 by 560" >/dev/null ||
  fail "no minimum size 520 by 560 in WM_NORMAL_HINTS"
xprop -id "$window" _NET_WM_ICON | grep -F "Icon (32 x 32)" >/dev/null || fail "no 32 x 32 window icon"
[ "$(xdotool getwindowname "$window")" = "$title" ] || fail "window title"

# The window's place on the screen, into win_x and win_y.
window_origin() {
  read -r win_x win_y <<<"$(xwininfo -id "$window" |
    awk '/Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4} END {print x, y}')"
}
# Takes a screenshot and finds the page's Connect button by its colour (the accent) inside the
# window, into bw bh bx by; true once it is there, that is once the page is drawn.
page_drawn() {
  window_origin
  import -window root "$work/screen.png"
  read -r bw bh bx by <<<"$(convert "$work/screen.png" -crop "860x640+$win_x+$win_y" +repage \
    -fill black +opaque "#1B8D7E" -fill white -opaque "#1B8D7E" -trim -format "%w %h %X %Y" \
    info: 2>/dev/null)"
  [ "${bw:-0}" -gt 40 ] && [ "${bh:-0}" -gt 20 ]
}
wait_for 30 page_drawn || fail "the page's Connect button never appeared"
convert "$work/screen.png" -crop "860x640+$win_x+$win_y" +repage "$artifacts/desktop-idle.png"
colours=$(convert "$work/screen.png" -crop "860x640+$win_x+$win_y" -format %k info:)
[ "$colours" -gt 200 ] || fail "the page looks blank ($colours colours)"

xdotool windowsize "$window" 300 300
wait_for 5 window_size_is "$window" 520x560 ||
  fail "shrunk to $(window_size "$window"), expected the minimum 520x560"
xdotool windowsize "$window" 860 640
wait_for 5 window_size_is "$window" 860x640 || fail "could not be restored to 860x640"

# Click Connect: the page asks the stand-in for a device code and opens the verification page.
# The button is clicked where two screenshots in a row agree it is (the layout settles after the
# resize), and once more should the first click land before the page took input.
button_settled() {
  page_drawn || return 1
  local before="$bw $bh $bx $by"
  sleep 0.3
  page_drawn && [ "$bw $bh $bx $by" = "$before" ]
}
for _ in 1 2 3; do
  wait_for 10 button_settled || fail "the Connect button did not settle"
  xdotool mousemove --sync $((win_x + bx + bw / 2)) $((win_y + by + bh / 2)) click 1
  wait_for 5 has_requests /api/device/code 'length >= 1' && break
done
has_requests /api/device/code 'length >= 1' || fail "no device code request reached the stand-in"
origin=$(requests /api/device/code | jq -r '[.[0].headers[]? | select(.[0] | ascii_downcase == "origin") | .[1]] | first')
[ "$origin" = "tallowfen://localhost" ] || fail "device code request from origin $origin"
opened_connect_page() { grep -q "^$base/app/connect" "$work/opened.log" 2>/dev/null; }
wait_for 15 opened_connect_page || fail "the verification page was not opened in the browser"
sleep 0.5
import -window root "$work/screen.png"
convert "$work/screen.png" -crop "860x640+$win_x+$win_y" +repage "$artifacts/desktop-waiting.png"
close_window_and_check "$program_pid" "$title" || failures=$((failures + 1))
program_pid=

# --- Second run: paired. The record is in the fallback file, as a save without a vault leaves it.
agent_dir=$XDG_DATA_HOME/tallowfen/agent
mkdir -p -m 700 "$XDG_DATA_HOME/tallowfen" "$agent_dir"
(umask 077 && cat >"$agent_dir/agent-credentials.json" <<JSON
{
  "apiKey": "$api_key",
  "apiBase": "$base",
  "orgId": "org_desktop",
  "orgName": "Desktop Org",
  "storedAt": "2025-01-02T12:00:00.000Z"
}
JSON
)
start_program
sessions() {
  requests /api/sessions/ingest | jq -c '[.[] | .body | fromjson | .metadata.session_id] | unique'
}
both_posted() { [ "$(sessions)" = '["claude_desktop-claude","codex_desktop-codex"]' ]; }
wait_for 30 both_posted || fail "the sync loops posted $(sessions), expected both fixture sessions"
bearer=$(requests /api/sessions/ingest | jq -r '[.[].headers[] | select(.[0] | ascii_downcase == "authorization") | .[1]] | unique | join(",")')
[ "$bearer" = "Bearer $api_key" ] || fail "ingest authorisation was not the stored key"
events=$(requests /api/sessions/ingest | jq '[.[] | .body | fromjson | .events | length] | add')
[ "$events" -ge 4 ] || fail "only $events events posted, expected the four fixture messages"
wait_for 30 page_drawn || fail "the paired page was not drawn"
sleep 0.5
window_origin
import -window root "$work/screen.png"
convert "$work/screen.png" -crop "860x640+$win_x+$win_y" +repage "$artifacts/desktop-paired.png"
close_window_and_check "$program_pid" "$title" || failures=$((failures + 1))
program_pid=

# --- Third run: new lines to post, and a server that takes them but never answers.
cat >>"$codex/sessions/2025/01/02/rollout-desktop.jsonl" <<'LINES'
{"timestamp":"2025-01-02T10:00:03.000Z","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"third codex message"}]}}
LINES
cat >>"$HOME/.claude/projects/-work-project/desktop-claude.jsonl" <<'LINES'
{"type":"user","sessionId":"desktop-claude","cwd":"/work/project","version":"2.0.0","timestamp":"2025-01-02T11:00:02.000Z","message":{"role":"user","content":"third claude message"}}
LINES
curl -sf -X POST "$base/_standin/reset" -d "{}" >/dev/null
curl -sf -X POST "$base/_standin/script" \
  -d '{"path": "/api/sessions/ingest", "default": {"hang": true}}' >/dev/null
start_program
wait_for 30 both_posted || fail "the third run posted $(sessions), expected both sessions again"
close_window_and_check "$program_pid" "$title" || failures=$((failures + 1))
program_pid=
for state in codex-ingest-state.json claude-ingest-state.json; do
  jq -e . "$agent_dir/$state" >/dev/null || fail "$state is not whole JSON"
done

grep -q "$api_key" "$work/program.err" && fail "the API key appeared on the error stream"
if [ "$failures" -gt 0 ]; then
  echo "--- program stderr" >&2
  cat "$work/program.err" >&2
  exit 1
fi
echo "desktop program: all checks passed"

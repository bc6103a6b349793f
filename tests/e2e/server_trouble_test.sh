#!/usr/bin/env bash
# Server trouble: the stand-in answers 503 to every attempt of the first pass, 429 to every
# attempt of the second, and takes the first attempt of the third without ever answering; then
# it answers normally. Each failed pass leaves one line per session on the error stream, in the
# program's fixed form; the hanging attempt is given up and retried; the window answers a click
# while both loops wait on the server; the process keeps running; and in the end the server
# holds exactly the fixture payloads (each post is repeated by the retries, never changed or
# lost).
source "$(dirname "$0")/e2e.sh"
setup fixed
store_paired_credentials

# Each pass makes one call per session with three attempts; the two loops share the queue.
unavailable='{"status": 503, "body": "{\"error\":\"unavailable\"}"}'
too_many='{"status": 429, "body": "{\"error\":\"slow down\"}"}'
standin_control script "{\"path\": \"/api/sessions/ingest\", \"answers\": [
  $unavailable, $unavailable, $unavailable, $unavailable, $unavailable, $unavailable,
  $too_many, $too_many, $too_many, $too_many, $too_many, $too_many,
  {\"hang\": true}, {\"hang\": true}]}"

codex_line() { echo "Failed to ingest Codex session e2e-codex: API returned $1: $2"; }
claude_line() { echo "Failed to ingest Claude transcript $transcript: API returned $1: $2"; }
expected_lines() {
  local statuses=("503 Service Unavailable" '{"error":"unavailable"}' "429 Too Many Requests"
    '{"error":"slow down"}')
  local i
  for ((i = 0; i < ${1:-4}; i += 2)); do
    codex_line "${statuses[i]}" "${statuses[i + 1]}"
    claude_line "${statuses[i]}" "${statuses[i + 1]}"
  done | sort
}
# The error stream holds exactly the lines expected so far (in any order between the loops).
lines_so_far() { [ "$(sort "$program_err")" = "$(expected_lines "$1")" ]; }

# The passes are followed on the server's side, whatever the window is doing meanwhile.
launch_program
wait_until 30 ingest_count_at_least 6 || die "the first pass did not reach the server"
wait_until 5 lines_so_far 2 || fail "after the 503 pass: $(cat "$program_err")"
[ "$(ingest_count)" = 6 ] || fail "the 503 pass made $(ingest_count) attempts, expected 6"
wait_until 45 ingest_count_at_least 12 || die "the second pass did not reach the server"
wait_until 5 lines_so_far 4 || fail "after the 429 pass: $(cat "$program_err")"
[ "$(ingest_count)" = 12 ] || fail "the 429 pass made $(ingest_count) attempts, expected 12"

# Third pass: both loops wait on an answer that never comes. The window still takes input.
wait_until 45 ingest_count_at_least 14 || die "the third pass did not reach the server"
program_alive || die "the program ended"
window=$(find_window "$title") || die "no window titled $title"
wait_for_page
wait_until 30 screen_shows "Connected to $org_name" || fail "the page does not show the pairing"
device_code_posted() {
  requests /api/device/code | jq -e '[.[] | select(.method == "POST")] | length == 1' >/dev/null
}
for attempt in 1 2 3; do
  click_main_button || fail "no Reconnect button"
  wait_until 5 device_code_posted && break
  note "click $attempt on Reconnect made no request"
done
wait_until 20 screen_shows "Waiting for verification" || fail "the window did not answer a click"
keep_screenshot server-hangs

# The hanging attempts are given up (no byte for a minute) and retried; the retries succeed.
wait_until 90 caught_up || fail "the loops did not recover"
program_alive || die "the program ended"
[ "$(ingest_count)" = 16 ] || fail "expected 16 attempts in all, got $(ingest_count)"
expect_posts codex_e2e-codex --distinct codex-fixture.json
expect_posts claude_e2e-claude --distinct claude-fixture.json
expect_bearer
lines_so_far 4 || fail "unexpected lines on the error stream: $(cat "$program_err")"

close_program
exit 0

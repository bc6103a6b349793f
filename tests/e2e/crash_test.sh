#!/usr/bin/env bash
# Crash: a large backlog (ten batches per log) is being posted to a server that answers each
# batch after a second when the program is killed with SIGKILL. Both state files are still
# whole JSON, and after a restart every backlog event has reached the server at least once
# (a batch the server had accepted before the kill counts; one whose answer the program never
# saw does not). Duplicates are allowed, loss is not.
source "$(dirname "$0")/e2e.sh"
setup
store_paired_credentials
backlog=500

start_program
wait_until 30 caught_up || fail "the first run did not deliver the fixture sessions"
close_program

for i in $(seq -f %03g "$backlog"); do
  printf '{"timestamp":"2025-03-04T11:00:00.000Z","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"codex backlog %s"}]}}\n' "$i" >>"$rollout"
  printf '{"type":"user","uuid":"b-%s","sessionId":"e2e-claude","timestamp":"2025-03-04T11:00:00.000Z","message":{"role":"user","content":"claude backlog %s"}}\n' "$i" "$i" >>"$transcript"
done
standin_control reset '{}'
standin_control script '{"path": "/api/sessions/ingest", "default": {"status": 200,
  "body": "{\"projectId\":\"proj_standin\",\"sessionId\":\"slow\",\"events\":50}", "delay_ms": 1000}}'

posts_of() { ingests | jq --arg s "$1" '[.[] | select((.body | fromjson).metadata.session_id == $s)] | length'; }
both_posting() { [ "$(posts_of codex_e2e-codex)" -ge 2 ] && [ "$(posts_of claude_e2e-claude)" -ge 2 ]; }
launch_program
wait_until 30 both_posting || fail "the backlog was not being posted"
kill_program
note "killed after $(ingest_count) posts"
state_files_whole

# Every post is a run of consecutive backlog lines of one session, byte for byte.
backlog_event() {
  case $1 in
    codex) printf '{"type":"message","timestamp":"2025-03-04T11:00:00.000Z","data":{"role":"user","source":"codex","text":"codex backlog %s","truncated":false}}' "$2" ;;
    claude) printf '{"type":"message","timestamp":"2025-03-04T11:00:00.000Z","data":{"role":"user","source":"claude","text":"claude backlog %s","truncated":false,"uuid":"b-%s"}}' "$2" "$2" ;;
  esac
}
check_backlog_posts() {
  local body source first count want i
  while IFS= read -r body; do
    read -r source first count <<<"$(jq -r '.events | "\(.[0].data.source) \(.[0].data.text
      | split(" ")[2]) \(length)"' <<<"$body")"
    want=$(expected "$source-fixture.json" | sed 's/"events":\[.*$/"events":[/')
    for ((i = 10#$first; i < 10#$first + count; i++)); do
      [ "$i" -gt $((10#$first)) ] && want+=,
      want+=$(backlog_event "$source" "$(printf %03d "$i")")
    done
    [ "$body" = "$want]}" ] || fail "a $source post is not lines $first.. of the backlog as sent"
  done < <(ingests | jq -r '.[].body')
}
check_backlog_posts

# The events of every batch but each session's last: its answer may not have arrived.
accepted_events() {
  ingests | jq -r '[.[] | .body | fromjson] | group_by(.metadata.session_id)
    | map(.[:-1][] | .events[].data.text) | .[]'
}
accepted_events >"$scratch/accepted.txt"

standin_control reset '{}'
start_program
wait_until 60 caught_up || fail "the restarted run did not finish the backlog"
state_files_whole
check_backlog_posts
ingests | jq -r '.[] | .body | fromjson | .events[].data.text' >>"$scratch/accepted.txt"
for source in codex claude; do
  missing=$(for i in $(seq -f %03g "$backlog"); do echo "$source backlog $i"; done |
    grep -vxF -f "$scratch/accepted.txt" || true)
  [ -z "$missing" ] || fail "$source events lost: $(echo "$missing" | wc -l) ($(echo "$missing" | head -3 | tr '\n' ' ')...)"
done
expect_bearer

close_program
[ -s "$program_err" ] && fail "the program wrote to its error stream"
exit 0

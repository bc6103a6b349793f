#!/usr/bin/env bash
# Restart: after a run that delivered the fixture sessions, the program is closed, a line is
# appended to the rollout and to the transcript, and the program starts again. Its first pass
# posts the two new lines once each and nothing that was delivered before.
source "$(dirname "$0")/e2e.sh"
setup
store_paired_credentials

start_program
wait_until 30 caught_up || fail "the first run did not deliver the fixture sessions"
close_program

fixture rollout-restart.jsonl >>"$rollout"
fixture transcript-restart.jsonl >>"$transcript"
start_program
# The pass that reaches the new ends is over once the state files hold them: anything it would
# post again has been posted by then.
wait_until 30 caught_up || fail "the second run did not deliver the appended lines"
expect_posts codex_e2e-codex codex-fixture.json codex-restart.json
expect_posts claude_e2e-claude claude-fixture.json claude-restart.json
expect_bearer
[ "$(ingest_count)" = 4 ] || fail "expected 4 posts in all, got $(ingest_count)"

close_program
[ -s "$program_err" ] && fail "the program wrote to its error stream"
exit 0

#!/usr/bin/env bash
# Forget: paired in the vault, with an older record in a fallback file left from a time the vault
# was away, which the first load removes. After the fixture sessions are delivered, and with a
# copy of the key left by a fallback save that died before its rename, "Forget credentials" in the
# window removes the vault entry and that copy; lines appended afterwards are not posted by the
# next pass.
source "$(dirname "$0")/e2e.sh"
setup
store_paired_credentials
mkdir -p -m 700 "$XDG_DATA_HOME/tallowfen" "$agent_dir"
(umask 077 && credentials_record | jq '.storedAt = "2025-03-01T08:30:00.000Z"' >"$fallback_file")

start_program
wait_for_page
wait_until 30 caught_up || fail "the fixture sessions were not delivered"
[ -e "$fallback_file" ] && fail "the older fallback file outlived the first load"
leftover=$agent_dir/.agent-credentials.json.tmp-0123456789abcdef
(umask 077 && credentials_record | jq . >"$leftover")
wait_until 20 screen_shows "Connected to $org_name" || fail "the window does not show the pairing"
screen_shows "Credentials stored in the secure vault." || fail "the status does not name the vault"

click_word Forget || die "no Forget credentials button"
wait_until 20 screen_shows "Not connected" || fail "the window still shows the pairing"
keep_screenshot forgotten
vault_record >/dev/null 2>&1 && fail "the vault entry is still there"
[ -e "$fallback_file" ] && fail "the fallback file is still there"
[ -e "$leftover" ] && fail "the copy a cut-short save left is still there"
passed=$(state_inodes)

fixture rollout-restart.jsonl >>"$rollout"
fixture transcript-restart.jsonl >>"$transcript"
# Each loop's next pass starts at most one interval after its last pass ended, which wrote its
# state file. Watch the server until then and a little longer: without credentials that pass
# posts nothing and writes no state.
posted_more() { [ "$(ingest_count)" -gt 2 ]; }
wait_until $(($(last_state_write) + 35 - $(date +%s))) posted_more &&
  fail "the loops posted after Forget"
[ "$(state_inodes)" = "$passed" ] || fail "a state file was written after Forget"
expect_posts codex_e2e-codex codex-fixture.json
expect_posts claude_e2e-claude claude-fixture.json
[ "$(ingest_count)" = 2 ] || fail "posts after Forget: $(ingest_count) in all"

close_program
[ -s "$program_err" ] && fail "the program wrote to its error stream"
exit 0

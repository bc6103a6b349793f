#!/usr/bin/env bash
# Pairing: with nothing stored, Connect in the window and Approve on the connect page store the
# record in the Secret Service (no fallback file), the window says "Connected to" the org, and
# within one pass interval both loops post the fixture sessions with the paired key.
source "$(dirname "$0")/e2e.sh"
setup fixed

start_program
wait_for_page
screen_shows "Not connected" || fail "the first screen is not 'Not connected'"
# The first passes ran at start, without credentials: they read nothing and write no state.
[ -e "$codex_state" ] || [ -e "$claude_state" ] && fail "a state file was written before pairing"

pair_in_window
wait_until 20 screen_shows "Connected to $org_name" || fail "the window never showed the pairing"
keep_screenshot connected
screen_shows "Credentials stored in the secure vault." || fail "the status does not name the vault"

stored=$(vault_record) || fail "secret-tool finds no vault entry"
pattern='^\{"apiKey":"'$api_key'","apiBase":"'$base'","orgId":"'$org_id'","orgName":"'$org_name'","storedAt":"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z"\}$'
[[ $stored =~ $pattern ]] || fail "the vault entry is not the paired record"
[ -e "$fallback_file" ] && fail "a fallback file exists although the vault worked"

# The next pass of each loop comes at most one interval (30 s) after the save.
wait_until 40 ingest_count_at_least 2 || fail "the loops posted nothing after the pairing"
[ "$(seconds_from_approval_to_first_post)" -le 31 ] ||
  fail "the first post came $(seconds_from_approval_to_first_post) s after the approval"
wait_until 10 caught_up || fail "the state files never reached the ends of the logs"
expect_posts codex_e2e-codex codex-fixture.json
expect_posts claude_e2e-claude claude-fixture.json
expect_bearer
[ "$(ingest_count)" = 2 ] || fail "posts beyond the two fixture sessions: $(ingest_count)"

close_program
[ -s "$program_err" ] && fail "the program wrote to its error stream"
exit 0

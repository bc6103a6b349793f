#!/usr/bin/env bash
# Forget while the vault is away: the keyring's daemon hangs (stopped: it keeps its name on the
# bus and answers nothing) when the user clicks "Forget credentials". Forget still succeeds and
# leaves its mark; once the daemon answers again, the loops' next load deletes the old entry
# instead of loading it, the mark goes, and nothing is posted after the Forget. The pairing was
# made while the clock ran a day ahead, so its time is later than the Forget's: that must not
# bring it back.
source "$(dirname "$0")/e2e.sh"
setup
credentials_record | jq -c --arg at "$(date -u -d '+1 day' +%Y-%m-%dT%H:%M:%S.000Z)" \
  '.storedAt = $at' | tr -d '\n' | secret-tool store --label="Tallowfen Agent" \
  service tallowfen-agent username device-credentials || die "secret-tool could not store"
mark=$agent_dir/credentials-forgotten.json

start_program
wait_for_page
wait_until 30 caught_up || fail "the fixture sessions were not delivered"
wait_until 20 screen_shows "Connected to $org_name" || fail "the window does not show the pairing"

keyring_pid=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus / \
  org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets | awk '{print $2}')
[ -n "$keyring_pid" ] || die "no process serves the Secret Service"
resume_keyring() { kill -CONT "$keyring_pid" 2>/dev/null || true; }
# A stopped daemon would outlive the session: it goes on whatever ends this script.
trap 'status=$?; resume_keyring; (exit "$status"); finish' EXIT
kill -STOP "$keyring_pid"

click_word Forget || die "no Forget credentials button"
# The vault call gives up after its 5-second limit; then the window follows.
wait_until 30 screen_shows "Not connected" || fail "the window still shows the pairing"
keep_screenshot forgotten
[ -f "$mark" ] || fail "Forget left no mark while the vault was away"
[ "$(stat -c %a "$mark" 2>/dev/null)" = 600 ] || fail "mark mode $(stat -c %a "$mark")"
grep -qF "$api_key" "$mark" && fail "the mark holds the key"
passed=$(state_inodes)

# A load may be waiting on the hung vault right now; answered the moment the daemon resumes, it
# would delete the entry before the lookup below. Holding the program still meanwhile shows
# that nothing took the entry while the vault was away.
kill -STOP "$program_pid"
resume_program() { kill -CONT "$program_pid" 2>/dev/null || true; }
trap 'status=$?; resume_program; resume_keyring; (exit "$status"); finish' EXIT
resume_keyring
vault_record >/dev/null 2>&1 || fail "the entry was gone before the vault answered again"
resume_program
fixture rollout-restart.jsonl >>"$rollout"
fixture transcript-restart.jsonl >>"$transcript"
# Each loop loads the credentials at the start of its next pass, at most 30 s after its last
# pass (plus the 5 s a load waited for the hung vault).
entry_gone() { ! vault_record >/dev/null 2>&1; }
wait_until 45 entry_gone || fail "the forgotten entry is still in the vault"
wait_until 5 test ! -e "$mark" || fail "the mark outlived the old entry"
posted_more() { [ "$(ingest_count)" -gt 2 ]; }
wait_until 10 posted_more && fail "the loops posted after Forget"
[ "$(state_inodes)" = "$passed" ] || fail "a state file was written after Forget"
expect_posts codex_e2e-codex codex-fixture.json
expect_posts claude_e2e-claude claude-fixture.json

close_program
# While the daemon hung, each load said so; nothing else may be on the error stream.
unexpected=$(grep -v '^Failed to access keyring: cannot connect to the Secret Service: no answer' \
  "$program_err" || true)
[ -z "$unexpected" ] || fail "unexpected lines on the error stream: $unexpected"
exit 0

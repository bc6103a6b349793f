#!/usr/bin/env bash
# Vault unavailable: the program's session bus address names a socket that does not exist, so
# every vault call fails at once. The same pairing lands in the owner-only fallback file, the
# error stream carries the three fallback lines, the window says so, and the loops use the file.
source "$(dirname "$0")/e2e.sh"
setup fixed
program_env=(DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus")

start_program
wait_for_page
pair_in_window
wait_until 20 screen_shows "Connected to $org_name" || fail "the window never showed the pairing"
keep_screenshot connected
screen_shows "Credentials stored in a local fallback file." ||
  fail "the status does not name the fallback file"

[ -f "$fallback_file" ] || die "no fallback file at $fallback_file"
[ "$(stat -c %a "$fallback_file")" = 600 ] || fail "fallback file mode $(stat -c %a "$fallback_file")"
[ "$(stat -c %a "$agent_dir")" = 700 ] || fail "data folder mode $(stat -c %a "$agent_dir")"
# The record as pretty JSON (two-space indent, no final line end), storedAt as the page set it.
stored_at=$(jq -r .storedAt "$fallback_file")
[[ $stored_at =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z$ ]] ||
  fail "storedAt is not a UTC time text"
printf '{\n  "apiKey": "%s",\n  "apiBase": "%s",\n  "orgId": "%s",\n  "orgName": "%s",\n  "storedAt": "%s"\n}' \
  "$api_key" "$base" "$org_id" "$org_name" "$stored_at" >"$scratch/want-record.json"
cmp -s "$fallback_file" "$scratch/want-record.json" || fail "the fallback file is not the record"

# The three lines of a fallback save, in order, and nothing else but what load_credentials says
# of the unreachable vault at each pass.
fallback_lines() {
  grep -E -v '^Failed to (access|read from) keyring: ' "$program_err" || true
}
mapfile -t lines < <(fallback_lines)
[ "${#lines[@]}" = 3 ] || fail "expected the three fallback lines, got ${#lines[@]}"
[[ ${lines[0]:-} == "Keyring storage failed, falling back to file: Failed to "* ]] ||
  fail "first line: ${lines[0]:-}"
[ "${lines[1]:-}" = "WARNING: Credentials stored in plaintext fallback file at: $fallback_file" ] ||
  fail "second line: ${lines[1]:-}"
[ "${lines[2]:-}" = "For better security, ensure the OS keyring service is available." ] ||
  fail "third line: ${lines[2]:-}"

wait_until 40 ingest_count_at_least 2 || fail "the loops posted nothing after the pairing"
[ "$(seconds_from_approval_to_first_post)" -le 31 ] ||
  fail "the first post came $(seconds_from_approval_to_first_post) s after the approval"
wait_until 10 caught_up || fail "the state files never reached the ends of the logs"
expect_posts codex_e2e-codex codex-fixture.json
expect_posts claude_e2e-claude claude-fixture.json
expect_bearer
[ "$(ingest_count)" = 2 ] || fail "posts beyond the two fixture sessions: $(ingest_count)"
# The real Secret Service on the test's own bus never saw the record.
vault_record >/dev/null 2>&1 && fail "the record reached the vault"

close_program
exit 0

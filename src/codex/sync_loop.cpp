/*
 * Drives Codex syncing: each turn loads credentials, runs one pass over the newest catalog
 * sessions, then saves the cursors. The state and the refusal memory belong to the loop and are
 * passed down by reference. Cursors moved during a pass therefore stay in memory even if the save
 * fails. Each session in a pass is ingested on its own: its failure is reported and the pass goes
 * on. Only a catalog failure ends the pass and skips the save.
 */
#include "codex/sync_loop.h"

#include <string>
#include <unordered_set>

#include "codex/rollout_ingest.h"
#include "credentials/credential_store.h"
#include "ingest/api_base.h"
#include "ingest/state_file.h"
#include "platform/files.h"

namespace tallowfen {
void sync_codex_session(std::string_view api_base, std::string_view api_key,
                        const std::filesystem::path& codex_home, const CatalogEntry& entry,
                        CodexIngestState& state, RefusedEvents& refused, const SyncSeams& seams) {
  // An absolute rollout_path stands for itself; a relative one lies in the Codex home.
  const std::filesystem::path rollout = codex_home / entry.rollout_path;
  if (!path_exists(rollout)) return;

  // try_emplace adds a default cursor only for an unseen session. A stored cursor for a different
  // path is reset, because its offset belongs to another file. For example, {"a.jsonl", 500} with
  // the catalog now giving "b.jsonl" becomes {"b.jsonl", 0}.
  auto [slot, created] = state.sessions.try_emplace(entry.session_id);
  CodexSessionCursor& cursor = slot->second;
  if (created || cursor.rollout_path != entry.rollout_path) {
    cursor = CodexSessionCursor{entry.rollout_path, 0};
  }
  // The session's description is read only when there is something to post.
  auto ingested = ingest_rollout_file(api_base, api_key, rollout, entry, cursor, &refused,
                                      seams.post_options, seams.report);
  if (!ingested) {
    // The failure is only reported. Any offset the cursor reached before failing stays and is
    // saved with the rest of the state.
    seams.report("Failed to ingest Codex session " + entry.session_id + ": " + ingested.error());
  }
}

Result<void> run_codex_sync_pass(std::string_view api_base, std::string_view api_key,
                                 CodexIngestState& state, RefusedEvents& refused,
                                 const SyncSeams& seams) {
  const auto home = find_codex_home();
  if (!home) return {};
  // The newest command-line sessions, from a catalog read and checked whole.
  auto entries = read_newest_cli_sessions(*home, FILES_PER_PASS);
  if (!entries) return std::move(entries).take_error();

  // Holds views into the session_id strings of `entries`, which lives until the end of the
  // function, after the last lookup.
  std::unordered_set<std::string_view> visited;
  // Every session of the pass is synced between these two calls, so the refusal memory counts this
  // pass once.
  start_refusal_pass(refused);
  for (const CatalogEntry& entry : *entries) {
    if (!visited.insert(entry.session_id).second) continue;
    sync_codex_session(api_base, api_key, *home, entry, state, refused, seams);
  }
  finish_refusal_pass(refused);
  return {};
}

void codex_sync_turn(std::string_view default_api_base, CodexIngestState& state,
                     RefusedEvents& refused, const SyncSeams& seams) {
  const auto loaded = seams.load_credentials();
  // Without credentials, nothing is synced or saved this turn.
  if (!loaded.credentials) return;
  const StoredCredentials& credentials = *loaded.credentials;
  const std::string_view api_base = sync_api_base(credentials, default_api_base);
  if (auto pass = run_codex_sync_pass(api_base, credentials.api_key, state, refused, seams);
      !pass) {
    seams.report("Codex sync failed: " + pass.error());
    return;
  }
  // A state that cannot be saved stays in memory and is saved again after the next pass.
  if (auto saved = save_codex_state(state); !saved) {
    seams.report(
        state_not_saved_line("Codex", codex_state_path(), CODEX_STATE_FILE_NAME, saved.error()));
  }
}

void codex_sync_loop(std::string_view default_api_base, const SyncSeams& seams) {
  run_sync_loop<CodexIngestState>(
      "Codex", load_codex_state,
      [&](CodexIngestState& state, RefusedEvents& refused) {
        codex_sync_turn(default_api_base, state, refused, seams);
      },
      seams);
}

void codex_sync_task() {
  codex_sync_loop(DEFAULT_API_BASE, default_sync_seams());
}

}  // namespace tallowfen

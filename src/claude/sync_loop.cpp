#include "claude/sync_loop.h"

#include <set>
#include <string>
#include <unordered_set>

#include "claude/discovery.h"
#include "claude/path_text.h"
#include "claude/transcript_ingest.h"
#include "common/time_text.h"
#include "credentials/credential_store.h"
#include "ingest/api_base.h"
#include "ingest/state_file.h"
#include "ingest/sync_pacing.h"
#include "platform/files.h"

namespace tallowfen {
void sync_claude_transcript(std::string_view api_base, std::string_view api_key,
                            const std::filesystem::path& path, ClaudeIngestState& state,
                            RefusedEvents& refused, const SyncSeams& seams) {
  const std::string key = transcript_path_text(path);
  const auto header = read_claude_transcript_header(path, seams.clock);
  if (!header) {
    seams.report("Failed to ingest Claude transcript " + key + ": " + header.error());
    return;
  }
  if (!*header) return;
  // The cursor exists from the first visit on, whatever becomes of this run.
  ClaudeFileCursor& cursor = state.files[key];
  auto ingested = ingest_transcript_file(path, **header, cursor, api_base, api_key, &refused,
                                         seams.post_options, seams.report);
  if (!ingested) {
    seams.report("Failed to ingest Claude transcript " + key + ": " + ingested.error());
  }
}

void run_claude_sync_pass(std::string_view api_base, std::string_view api_key,
                          ClaudeIngestState& state, RefusedEvents& refused,
                          const SyncSeams& seams) {
  const auto root = find_claude_root();
  if (!root) return;
  auto paths = list_claude_transcripts(*root);
  if (paths.empty()) return;
  paths = sort_transcripts_newest_first(std::move(paths));
  // A file reached by several paths (a linked project folder, a linked transcript) is visited
  // once, under the first of them, and its other paths take none of the pass's slots: each path
  // would read and post the same lines again under a cursor of its own.
  std::set<FileIdentity> files;
  // Names that are not UTF-8 can share one key; only the first of them is visited in a pass, so
  // that one file's cursor is never applied to another right after it moved.
  std::unordered_set<std::string> keys;
  std::size_t slots = 0;
  start_refusal_pass(refused);
  for (const auto& path : paths) {
    if (slots == FILES_PER_PASS) break;
    if (const auto file = file_identity(path); file && !files.insert(*file).second) continue;
    ++slots;
    if (!keys.insert(transcript_path_text(path)).second) continue;
    sync_claude_transcript(api_base, api_key, path, state, refused, seams);
  }
  finish_refusal_pass(refused);
}

void claude_sync_turn(std::string_view default_api_base, ClaudeIngestState& state,
                      RefusedEvents& refused, const SyncSeams& seams) {
  const auto loaded = seams.load_credentials();
  if (!loaded.credentials) return;
  const StoredCredentials& credentials = *loaded.credentials;
  const std::string_view api_base = sync_api_base(credentials, default_api_base);
  run_claude_sync_pass(api_base, credentials.api_key, state, refused, seams);
  // A state that cannot be saved stays in memory and is saved again after the next pass.
  if (auto saved = save_claude_state(state); !saved) {
    seams.report(
        state_not_saved_line("Claude", claude_state_path(), CLAUDE_STATE_FILE_NAME, saved.error()));
  }
}

void claude_sync_loop(std::string_view default_api_base, const SyncSeams& seams) {
  run_sync_loop<ClaudeIngestState>(
      "Claude", load_claude_state,
      [&](ClaudeIngestState& state, RefusedEvents& refused) {
        claude_sync_turn(default_api_base, state, refused, seams);
      },
      seams);
}

void claude_sync_task() {
  claude_sync_loop(DEFAULT_API_BASE, default_sync_seams());
}

}  // namespace tallowfen

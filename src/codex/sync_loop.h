// The Codex background loop: every SYNC_INTERVAL it reads the stored credentials and, while
// there are some, posts what is new in the newest sessions' rollout files and saves the cursors.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "codex/catalog.h"
#include "codex/cursor_state.h"
#include "common/result.h"
#include "ingest/log_ingest.h"
#include "ingest/refused_events.h"
#include "ingest/sync_pacing.h"
#include "ingest/sync_seams.h"

namespace tallowfen {

// One catalog entry: its cursor is created or reset as needed and its rollout file ingested.
// A missing rollout file is skipped silently; a failure is reported as
// "Failed to ingest Codex session {session_id}: {e}". `refused` is what the loop remembers of
// events the server refused alone in earlier passes.
void sync_codex_session(std::string_view api_base, std::string_view api_key,
                        const std::filesystem::path& codex_home, const CatalogEntry& entry,
                        CodexIngestState& state, RefusedEvents& refused, const SyncSeams& seams);

// One pass over the newest FILES_PER_PASS catalog entries. An entry whose session_id an
// earlier entry of the pass already had is passed over (it still counts), so that two entries
// cannot reset one cursor in turn. The pass counts for the refusals it saw in `refused`. Fails
// only with the catalog's error.
Result<void> run_codex_sync_pass(std::string_view api_base, std::string_view api_key,
                                 CodexIngestState& state, RefusedEvents& refused,
                                 const SyncSeams& seams);

// One turn of the loop, without its sleep: the credentials, the pass, then the state saved (a
// failed save reported as "Failed to save Codex ingest state to {path}: {e}"), or
// "Codex sync failed: {e}" reported and nothing saved. No credentials: nothing else.
void codex_sync_turn(std::string_view default_api_base, CodexIngestState& state,
                     RefusedEvents& refused, const SyncSeams& seams);

// Loads the state once, then turns and sleeps SYNC_INTERVAL for ever.
[[noreturn]] void codex_sync_loop(std::string_view default_api_base, const SyncSeams& seams);

// The background task: the loop with the built-in default server and the real seams.
[[noreturn]] void codex_sync_task();

}  // namespace tallowfen

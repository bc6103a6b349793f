// The Claude background loop: every SYNC_INTERVAL it reads the stored credentials and, while
// there are some, posts what is new in the newest transcripts and saves the cursors.
#pragma once

#include <filesystem>
#include <string_view>

#include "claude/header.h"
#include "claude/state.h"
#include "ingest/log_ingest.h"
#include "ingest/refused_events.h"
#include "ingest/sync_seams.h"

namespace tallowfen {

// One transcript: skipped silently when its header cannot be read; otherwise its cursor is
// created (offset 0) if new and the file ingested from it. A failure is reported as
// "Failed to ingest Claude transcript {path}: {e}". `refused` is what the loop remembers of
// events the server refused alone in earlier passes.
void sync_claude_transcript(std::string_view api_base, std::string_view api_key,
                            const std::filesystem::path& path, ClaudeIngestState& state,
                            RefusedEvents& refused, const SyncSeams& seams);

// One pass over the FILES_PER_PASS newest transcripts; nothing when there is no Claude root.
// The pass counts for the refusals it saw in `refused`.
void run_claude_sync_pass(std::string_view api_base, std::string_view api_key,
                          ClaudeIngestState& state, RefusedEvents& refused, const SyncSeams& seams);

// One turn of the loop, without its sleep: the credentials, then the pass and the state saved
// (a failed save reported as "Failed to save Claude ingest state to {path}: {e}"). No
// credentials: nothing else, not even a save.
void claude_sync_turn(std::string_view default_api_base, ClaudeIngestState& state,
                      RefusedEvents& refused, const SyncSeams& seams);

// Loads the state once, then turns and sleeps SYNC_INTERVAL for ever.
[[noreturn]] void claude_sync_loop(std::string_view default_api_base, const SyncSeams& seams);

// The background task: the loop with the built-in default server and the real seams.
[[noreturn]] void claude_sync_task();

}  // namespace tallowfen

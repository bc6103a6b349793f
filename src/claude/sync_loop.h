// The Claude background loop: every SYNC_INTERVAL it reads the stored credentials and, while
// there are some, posts what is new in the newest transcripts and saves the cursors.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>

#include "claude/header.h"
#include "claude/state.h"
#include "credentials/stored_credentials.h"
#include "ingest/post_ingest.h"

namespace tallowfen {

// Everything the loop reaches besides the transcripts, the git folders and the state file, so
// that tests can drive single turns: the credential store, the sleep, the stream of diagnostic
// lines and the clock that dates a transcript without times.
struct ClaudeSyncSeams {
  std::function<LoadCredentialsResult()> load_credentials;
  std::function<void(std::chrono::seconds)> sleep;
  std::function<void(std::string_view line)> report;  // one line, without its line end
  MillisClock clock;
  PostOptions post_options;
};

// The real credential store, a blocking sleep, standard error and the system clock.
ClaudeSyncSeams default_claude_sync_seams();

// One transcript: skipped silently when its header cannot be read; otherwise its cursor is
// created (offset 0) if new and the file ingested from it. A failure is reported as
// "Failed to ingest Claude transcript {path}: {e}".
void sync_claude_transcript(std::string_view api_base, std::string_view api_key,
                            const std::filesystem::path& path, ClaudeIngestState& state,
                            const ClaudeSyncSeams& seams);

// One pass over the FILES_PER_PASS newest transcripts; nothing when there is no Claude root.
void run_claude_sync_pass(std::string_view api_base, std::string_view api_key,
                          ClaudeIngestState& state, const ClaudeSyncSeams& seams);

// One turn of the loop, without its sleep: the credentials, then the pass and the state saved.
// No credentials: nothing else, not even a save.
void claude_sync_turn(std::string_view default_api_base, ClaudeIngestState& state,
                      const ClaudeSyncSeams& seams);

// Loads the state once, then turns and sleeps SYNC_INTERVAL for ever.
[[noreturn]] void claude_sync_loop(std::string_view default_api_base, const ClaudeSyncSeams& seams);

// The background task: the loop with the built-in default server and the real seams.
[[noreturn]] void claude_sync_task();

}  // namespace tallowfen

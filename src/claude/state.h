// The Claude loop's memory across passes and restarts: one read position per transcript, kept
// in claude-ingest-state.json in the program's data folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tallowfen {

// How far one transcript has been delivered: the loop reads on from this byte.
struct ClaudeFileCursor {
  std::uint64_t offset = 0;
  bool operator==(const ClaudeFileCursor&) const = default;
};

struct ClaudeIngestState {
  std::uint32_t version = 0;  // kept as read; the program never changes it
  // Keyed by the transcript's path text as listed; entries are never removed.
  std::map<std::string, ClaudeFileCursor> files;
};

inline constexpr std::string_view CLAUDE_STATE_FILE_NAME = "claude-ingest-state.json";

// agent_data_dir/claude-ingest-state.json, or "Unable to determine local data directory".
Result<std::filesystem::path> claude_state_path();

// The saved state; a missing, unreadable or malformed file gives the empty state.
ClaudeIngestState load_claude_state();

// Writes the whole state atomically. Errors: "Failed to create state directory: {e}",
// "Failed to write state: {e}", or the data folder's error.
Result<void> save_claude_state(const ClaudeIngestState& state);

// The file's text form and its strict reading, apart from the file itself.
Result<ClaudeIngestState> parse_claude_state(std::string_view text);
std::string render_claude_state(const ClaudeIngestState& state);

}  // namespace tallowfen

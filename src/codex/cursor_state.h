// How far the Codex sync loop has posted each session's rollout file, and the state file that
// keeps those cursors across runs. Only the sync loop reads or writes it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/result.h"

namespace tallowfen {

inline constexpr std::string_view CODEX_STATE_FILE_NAME = "codex-ingest-state.json";

struct CodexSessionCursor {
  std::string rollout_path;  // as the catalog spelt it when the cursor was last set
  std::uint64_t offset = 0;  // every line before this byte has been accepted by the server

  bool operator==(const CodexSessionCursor&) const = default;
};

struct CodexIngestState {
  std::uint32_t version = 0;  // written back as read; never changed by the program
  std::unordered_map<std::string, CodexSessionCursor> sessions;  // by the catalog's session_id

  bool operator==(const CodexIngestState&) const = default;
};

// agent_data_dir/codex-ingest-state.json, or "Unable to determine local data directory".
Result<std::filesystem::path> codex_state_path();

// The state file's text, all or nothing: any fault rejects the whole file.
Result<CodexIngestState> parse_codex_state(std::string_view text);
// Pretty JSON, keys in declared order, cursors sorted by session id, no final line end.
std::string render_codex_state(const CodexIngestState& state);

// The stored state, or the empty default when there is none or it cannot be read.
CodexIngestState load_codex_state();

// Replaces the file whole and atomically, so a crash leaves the old state or the new one.
// Errors: the path's error, "Failed to create state directory: {e}", "Failed to write state: {e}".
Result<void> save_codex_state(const CodexIngestState& state);

}  // namespace tallowfen

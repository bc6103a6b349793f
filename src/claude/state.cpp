/*
 * Saves and restores the Claude ingest state, a version plus one byte-offset cursor per transcript
 * key, in a file in the agent data folder. Reading goes through the record layouts below. Writing
 * renders the same shape by hand. load_claude_state turns every failure into a default state,
 * whether there is no folder, no file, an unreadable file or bad content. save_claude_state
 * returns its errors.
 */
#include "claude/state.h"

#include <utility>

#include "ingest/state_file.h"
#include "json/record.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace tallowfen {
constexpr auto record_layout(json::RecordTag<ClaudeFileCursor>) {
  return json::layout("struct ClaudeFileCursor", json::field("offset", &ClaudeFileCursor::offset));
}

// The map of cursors names each transcript path once.
constexpr auto record_layout(json::RecordTag<ClaudeIngestState>) {
  // A missing version or files member takes its default instead of failing the whole read.
  return json::layout(
      "struct ClaudeIngestState", json::field_with_default("version", &ClaudeIngestState::version),
      json::field_with_default("files", &ClaudeIngestState::files, "duplicate transcript key"));
}

Result<std::filesystem::path> claude_state_path() {
  auto folder = agent_data_dir();
  if (!folder) return std::move(folder).take_error();
  return *folder / CLAUDE_STATE_FILE_NAME;
}

Result<ClaudeIngestState> parse_claude_state(std::string_view text) {
  return json::read_record<ClaudeIngestState>(text);
}

std::string render_claude_state(const ClaudeIngestState& state) {
  std::string text = "{\n  \"version\": " + std::to_string(state.version) + ",\n  \"files\": ";
  // An empty map stays on the files line as {} rather than opening an empty block.
  if (state.files.empty()) {
    text += "{}";
  } else {
    text += "{";
    bool first = true;
    for (const auto& [key, cursor] : state.files) {
      // The separator goes before each entry, so the last one has no trailing comma.
      text += first ? "\n    " : ",\n    ";
      first = false;
      json::append_quoted(text, key);
      text += ": {\n      \"offset\": " + std::to_string(cursor.offset) + "\n    }";
    }
    text += "\n  }";
  }
  text += "\n}";
  return text;
}

ClaudeIngestState load_claude_state() {
  auto path = claude_state_path();
  // A missing state file is the normal first run and simply starts from a default state.
  if (!path || !path_exists(*path)) return {};
  auto text = read_text_file(*path);
  if (!text) return {};
  auto state = parse_claude_state(*text);
  if (!state) return {};
  return std::move(*state);
}

Result<void> save_claude_state(const ClaudeIngestState& state) {
  auto path = claude_state_path();
  if (!path) return std::move(path).take_error();
  return write_state_file(*path, render_claude_state(state));
}

}  // namespace tallowfen

#include "claude/state.h"

#include <utility>

#include "ingest/state_file.h"
#include "json/json.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace tallowfen {
namespace {

Result<ClaudeFileCursor> read_cursor(const json::Value& value, const json::Document& doc) {
  json::RecordReader reader(value, &doc, "struct ClaudeFileCursor", {{"offset", json::kRequired}});
  ClaudeFileCursor cursor;
  reader.read(0, cursor.offset);
  if (!reader.finish()) return reader.take_error();
  return cursor;
}

// The map of cursors: an object whose keys are transcript paths, each named once.
Result<std::map<std::string, ClaudeFileCursor>> read_files(const json::Value& value,
                                                           const json::Document& doc) {
  if (!value.is_object()) return fail(json::invalid_type(value, "a map", &doc));
  if (const auto* repeated = doc.duplicates_of(value); repeated && !repeated->empty()) {
    return fail("duplicate transcript key" + doc.end_suffix());
  }
  std::map<std::string, ClaudeFileCursor> files;
  for (const auto& [key, entry] : value.items()) {
    auto cursor = read_cursor(entry, doc);
    if (!cursor) return std::move(cursor).take_error();
    files.emplace(key, *cursor);
  }
  return files;
}

}  // namespace

Result<std::filesystem::path> claude_state_path() {
  auto folder = agent_data_dir();
  if (!folder) return std::move(folder).take_error();
  return *folder / CLAUDE_STATE_FILE_NAME;
}

Result<ClaudeIngestState> parse_claude_state(std::string_view text) {
  auto doc = json::parse_document(text);
  if (!doc) return std::move(doc).take_error();
  json::RecordReader reader(doc->root(), &*doc, "struct ClaudeIngestState",
                            {{"version", json::kOptional}, {"files", json::kOptional}});
  ClaudeIngestState state;
  reader.read_or(0, state.version, 0);
  if (const json::Value* files = reader.nested(1); files && reader.ok()) {
    auto read = read_files(*files, *doc);
    if (!read) {
      reader.adopt_error(read.error());
    } else {
      state.files = std::move(*read);
    }
  }
  if (!reader.finish()) return reader.take_error();
  return state;
}

std::string render_claude_state(const ClaudeIngestState& state) {
  std::string text = "{\n  \"version\": " + std::to_string(state.version) + ",\n  \"files\": ";
  if (state.files.empty()) {
    text += "{}";
  } else {
    text += "{";
    bool first = true;
    for (const auto& [key, cursor] : state.files) {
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

#include "codex/cursor_state.h"

#include <algorithm>
#include <vector>

#include "ingest/state_file.h"
#include "json/json.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace tallowfen {
namespace {

Result<CodexSessionCursor> parse_cursor(const json::Value& value, const json::Document& doc) {
  json::RecordReader reader(value, &doc, "struct CodexSessionCursor",
                            {{"rollout_path", json::kRequired}, {"offset", json::kRequired}});
  CodexSessionCursor cursor;
  reader.read(0, cursor.rollout_path);
  reader.read(1, cursor.offset);
  if (!reader.finish()) return reader.take_error();
  return cursor;
}

}  // namespace

Result<std::filesystem::path> codex_state_path() {
  auto dir = agent_data_dir();
  if (!dir) return std::move(dir).take_error();
  return *dir / CODEX_STATE_FILE_NAME;
}

Result<CodexIngestState> parse_codex_state(std::string_view text) {
  auto doc = json::parse_document(text);
  if (!doc) return std::move(doc).take_error();
  json::RecordReader reader(doc->root(), &*doc, "struct CodexIngestState",
                            {{"version", json::kOptional}, {"sessions", json::kOptional}});
  CodexIngestState state;
  reader.read_or(0, state.version, 0);
  if (const json::Value* sessions = reader.nested(1)) {
    if (!sessions->is_object()) {
      reader.adopt_error(json::invalid_type(*sessions, "a map", &*doc));
    } else {
      // A session id given twice keeps its later cursor (the generic value already did that).
      for (const auto& [session_id, value] : sessions->items()) {
        auto cursor = parse_cursor(value, *doc);
        if (!cursor) return std::move(cursor).take_error();
        state.sessions.emplace(session_id, std::move(*cursor));
      }
    }
  }
  if (!reader.finish()) return reader.take_error();
  return state;
}

std::string render_codex_state(const CodexIngestState& state) {
  std::vector<const std::pair<const std::string, CodexSessionCursor>*> cursors;
  cursors.reserve(state.sessions.size());
  for (const auto& entry : state.sessions) cursors.push_back(&entry);
  std::sort(cursors.begin(), cursors.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });

  std::string out = "{\n  \"version\": " + std::to_string(state.version) + ",\n  \"sessions\": ";
  if (cursors.empty()) {
    out += "{}";
  } else {
    out += "{";
    for (std::size_t i = 0; i < cursors.size(); ++i) {
      const auto& [session_id, cursor] = *cursors[i];
      out += i == 0 ? "\n    " : ",\n    ";
      json::append_quoted(out, session_id);
      out += ": {\n      \"rollout_path\": ";
      json::append_quoted(out, cursor.rollout_path);
      out += ",\n      \"offset\": " + std::to_string(cursor.offset) + "\n    }";
    }
    out += "\n  }";
  }
  out += "\n}";
  return out;
}

CodexIngestState load_codex_state() {
  auto path = codex_state_path();
  if (!path || !path_exists(*path)) return {};
  auto text = read_text_file(*path);
  if (!text) return {};
  auto state = parse_codex_state(*text);
  if (!state) return {};
  return std::move(*state);
}

Result<void> save_codex_state(const CodexIngestState& state) {
  auto path = codex_state_path();
  if (!path) return std::move(path).take_error();
  return write_state_file(*path, render_codex_state(state));
}

}  // namespace tallowfen

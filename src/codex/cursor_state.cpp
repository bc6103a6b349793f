/*
 * Persists the Codex loop's per-session cursors as JSON in the agent data folder. Reading goes
 * through the record layouts declared here, where version and sessions may be absent but each
 * cursor needs both fields. Writing builds the text by hand with sessions sorted by id, so equal
 * states render to equal text. load_codex_state turns any problem into the empty state, while
 * save_codex_state returns its errors.
 */
#include "codex/cursor_state.h"

#include <algorithm>
#include <vector>

#include "ingest/state_file.h"
#include "json/record.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace tallowfen {
// Both fields use plain field, unlike version and sessions below, which use field_with_default.
constexpr auto record_layout(json::RecordTag<CodexSessionCursor>) {
  return json::layout("struct CodexSessionCursor",
                      json::field("rollout_path", &CodexSessionCursor::rollout_path),
                      json::field("offset", &CodexSessionCursor::offset));
}

// A session id given twice keeps its later cursor; both cursors must still be well formed.
constexpr auto record_layout(json::RecordTag<CodexIngestState>) {
  return json::layout("struct CodexIngestState",
                      json::field_with_default("version", &CodexIngestState::version),
                      json::field_with_default("sessions", &CodexIngestState::sessions));
}

Result<std::filesystem::path> codex_state_path() {
  auto dir = agent_data_dir();
  if (!dir) return std::move(dir).take_error();
  return *dir / CODEX_STATE_FILE_NAME;
}

// Reading uses the strict record rules of the layouts above; any error is returned, and
// load_codex_state discards it.
Result<CodexIngestState> parse_codex_state(std::string_view text) {
  return json::read_record<CodexIngestState>(text);
}

std::string render_codex_state(const CodexIngestState& state) {
  // Pointers to the entries are sorted by session id so the output order never depends on the
  // container's iteration order.
  std::vector<const std::pair<const std::string, CodexSessionCursor>*> cursors;
  cursors.reserve(state.sessions.size());
  for (const auto& entry : state.sessions) cursors.push_back(&entry);
  std::sort(cursors.begin(), cursors.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });

  std::string out = "{\n  \"version\": " + std::to_string(state.version) + ",\n  \"sessions\": ";
  // With no sessions the state renders as {"version": N, "sessions": {}} spread over four lines.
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
  // No data folder or no file yet gives the default state: version 0 and no sessions.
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
  // The whole rendered text goes to write_state_file at once; error texts come from it or from the
  // data folder lookup.
  return write_state_file(*path, render_codex_state(state));
}

}  // namespace tallowfen

// One line of a Codex rollout file, as every reader of those files takes it: a time text, a line
// type and a generic payload. Lines that fail these rules are skipped by the readers.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "json/json.h"

namespace tallowfen {

struct CodexJsonlLine {
  std::string timestamp;
  std::string type;
  json::Value payload;  // null when the line has none
};

// Reads one line, its line end included; white space may surround the one JSON value. `fault`,
// when given, tells a line that is not JSON from one of another shape.
Result<CodexJsonlLine> parse_codex_line(std::string_view line, json::Fault* fault = nullptr);

// A rollout line read for its event only: of an object payload just the members events are made
// of are kept (the others are checked and dropped), so a long payload that gives no event costs
// no copy. The same rules otherwise; `out` is reused from line to line.
struct CodexEventLine : CodexJsonlLine {};
Result<void> read_codex_event_line(std::string_view line, CodexEventLine& out,
                                   json::Fault* fault = nullptr);

}  // namespace tallowfen

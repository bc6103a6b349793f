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

// Reads one line, its line end included; white space may surround the one JSON value.
Result<CodexJsonlLine> parse_codex_line(std::string_view line);
// The same for a line already parsed as JSON (its payload is moved out of `doc`).
Result<CodexJsonlLine> codex_line_from_document(json::Document& doc);

}  // namespace tallowfen

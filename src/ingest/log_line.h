// What a source does with one line read from an assistant's log: read its JSON, pass over it,
// or leave it for a later pass because the assistant is still writing it.
#pragma once

#include <optional>

#include "ingest/line_reader.h"
#include "json/json.h"

namespace tallowfen {

// kParsed: the line holds one JSON value (in `document`). kSkipped: a finished line that is not
// UTF-8 or not JSON; its bytes are passed over. kUnfinished: the last line, without its line
// end, that is not yet one whole JSON value or ends inside a UTF-8 sequence; reading stops
// before it and the read position stays at its start, so a later pass reads it whole.
struct LogLine {
  enum class Fate { kParsed, kSkipped, kUnfinished };
  Fate fate;
  std::optional<json::Document> document;
};

// Parses the whole line, line end included (white space around the value is allowed).
LogLine read_log_line(const Line& line);

}  // namespace tallowfen

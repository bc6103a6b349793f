#include "ingest/log_line.h"

#include <utility>

namespace tallowfen {

LogLine read_log_line(const Line& line) {
  // Bad bytes at the very end may be a character the writer has not finished; in a finished
  // line they would block the file for ever, so such a line is passed over.
  const auto unreadable =
      line.ends_with_newline ? LogLine::Fate::kSkipped : LogLine::Fate::kUnfinished;
  if (!line.valid_utf8) return {unreadable, std::nullopt};
  auto document = json::parse_document(line.bytes);
  if (!document) return {unreadable, std::nullopt};
  return {LogLine::Fate::kParsed, std::move(*document)};
}

}  // namespace tallowfen

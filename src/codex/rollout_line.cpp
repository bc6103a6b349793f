#include "codex/rollout_line.h"

namespace tallowfen {

Result<CodexJsonlLine> parse_codex_line(std::string_view line) {
  auto doc = json::parse_document(line);
  if (!doc) return std::move(doc).take_error();
  return codex_line_from_document(*doc);
}

Result<CodexJsonlLine> codex_line_from_document(json::Document& doc) {
  json::RecordReader reader(
      doc.root(), &doc, "struct CodexJsonlLine",
      {{"timestamp", json::kRequired}, {"type", json::kRequired}, {"payload", json::kOptional}});
  CodexJsonlLine record;
  reader.read(0, record.timestamp);
  reader.read(1, record.type);
  reader.take(2, record.payload);
  if (!reader.finish()) return reader.take_error();
  return record;
}

}  // namespace tallowfen

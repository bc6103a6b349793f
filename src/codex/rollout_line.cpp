#include "codex/rollout_line.h"

#include "json/record.h"

namespace tallowfen {

constexpr auto record_layout(json::RecordTag<CodexJsonlLine>) {
  return json::layout("struct CodexJsonlLine", json::field("timestamp", &CodexJsonlLine::timestamp),
                      json::field("type", &CodexJsonlLine::type),
                      json::field("payload", &CodexJsonlLine::payload));
}

Result<CodexJsonlLine> parse_codex_line(std::string_view line, json::Fault* fault) {
  return json::read_record<CodexJsonlLine>(line, fault);
}

}  // namespace tallowfen

#include "codex/rollout_line.h"

#include "codex/event_mapping.h"
#include "json/record.h"

namespace tallowfen {

constexpr auto record_layout(json::RecordTag<CodexJsonlLine>) {
  return json::layout("struct CodexJsonlLine", json::field("timestamp", &CodexJsonlLine::timestamp),
                      json::field("type", &CodexJsonlLine::type),
                      json::field("payload", &CodexJsonlLine::payload));
}

constexpr auto record_layout(json::RecordTag<CodexEventLine>) {
  return json::layout(
      "struct CodexJsonlLine", json::field("timestamp", &CodexJsonlLine::timestamp),
      json::field("type", &CodexJsonlLine::type),
      json::field("payload", &CodexJsonlLine::payload).keeping(CODEX_EVENT_PAYLOAD_MEMBERS));
}

Result<CodexJsonlLine> parse_codex_line(std::string_view line, json::Fault* fault) {
  return json::read_record<CodexJsonlLine>(line, fault);
}

Result<void> read_codex_event_line(std::string_view line, CodexEventLine& out, json::Fault* fault) {
  return json::read_record_into(line, out, fault);
}

}  // namespace tallowfen

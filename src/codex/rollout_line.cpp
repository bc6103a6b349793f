#include "codex/rollout_line.h"

#include <span>
#include <string_view>

#include "codex/event_mapping.h"
#include "json/record.h"

namespace tallowfen {

// One layout for both readings: all of the payload, or only the members of an object payload
// that events are made of.
constexpr auto codex_line_layout(std::span<const std::string_view> payload_members) {
  return json::layout("struct CodexJsonlLine", json::field("timestamp", &CodexJsonlLine::timestamp),
                      json::field("type", &CodexJsonlLine::type),
                      json::field("payload", &CodexJsonlLine::payload).keeping(payload_members));
}

constexpr auto record_layout(json::RecordTag<CodexJsonlLine>) {
  return codex_line_layout({});
}

constexpr auto record_layout(json::RecordTag<CodexEventLine>) {
  return codex_line_layout(CODEX_EVENT_PAYLOAD_MEMBERS);
}

Result<CodexJsonlLine> parse_codex_line(std::string_view line, json::Fault* fault) {
  return json::read_record<CodexJsonlLine>(line, fault);
}

Result<void> read_codex_event_line(std::string_view line, CodexEventLine& out, json::Fault* fault) {
  return json::read_record_into(line, out, fault);
}

}  // namespace tallowfen

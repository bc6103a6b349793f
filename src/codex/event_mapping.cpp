#include "codex/event_mapping.h"

#include <string>
#include <string_view>

#include "ingest/text.h"
#include "json/json.h"

namespace tallowfen {
namespace {

// The payload's `key` when the payload is an object holding a string there.
const std::string* text_at(const json::Value& payload, std::string_view key) {
  if (!payload.is_object()) return nullptr;
  auto it = payload.find(key);
  if (it == payload.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

json::Value text_or_null(const std::string* text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

// {output, truncated} for a text that is kept as text.
json::Value output_text_result(std::string_view text) {
  auto [kept, truncated] = truncate_text(text);
  json::Value result = json::Value::object();
  result["output"] = std::move(kept);
  result["truncated"] = truncated;
  return result;
}

// Past this many bytes a text holds more than MAX_TEXT_CHARS characters (none takes more than
// four bytes), all of which lie within them.
constexpr std::size_t kCutTextBytes = 4 * MAX_TEXT_CHARS + 4;

json::Value tool_output_result(const std::string& output) {
  // Outputs of many megabytes are common; their text is checked whole, but the one string that is
  // sent cut (the output itself, or its `output` member) is decoded only as far as it is sent.
  auto parsed = json::parse(output, json::ParseOptions{.top_string_limit = kCutTextBytes,
                                                       .limited_member = "output",
                                                       .top_members = {}});
  if (!parsed) return output_text_result(output);
  json::Value& value = *parsed;
  if (value.is_string()) return output_text_result(value.get_ref<const std::string&>());
  if (value.is_object()) {
    bool truncated = false;
    if (auto it = value.find("output"); it != value.end() && it->is_string()) {
      auto [kept, cut] = truncate_text(it->get_ref<const std::string&>());
      *it = std::move(kept);
      truncated = cut;
    }
    value["truncated"] = truncated;
    return std::move(value);
  }
  return output_text_result(json::write_compact(value));
}

std::optional<IngestEvent> message_event(const std::string& timestamp, const json::Value& payload) {
  const std::string* role = text_at(payload, "role");
  std::string text;
  if (auto content = payload.find("content"); content != payload.end() && content->is_array()) {
    for (const json::Value& element : *content) {
      if (const std::string* part = text_at(element, "text")) text += *part;
    }
  }
  if (is_blank(text)) return std::nullopt;
  auto [kept, truncated] = truncate_text(text);
  json::Value data = json::Value::object();
  data["role"] = role ? *role : std::string("unknown");
  data["source"] = std::string(CODEX_EVENT_SOURCE);
  data["text"] = std::move(kept);
  data["truncated"] = truncated;
  return IngestEvent{"message", timestamp, std::move(data)};
}

IngestEvent tool_call_event(const std::string& timestamp, const json::Value& payload) {
  const std::string* name = text_at(payload, "name");
  const std::string* arguments = text_at(payload, "arguments");
  auto [kept, truncated] = truncate_text(arguments ? std::string_view(*arguments) : "");
  json::Value data = json::Value::object();
  data["arguments"] = std::move(kept);
  data["call_id"] = text_or_null(text_at(payload, "call_id"));
  data["source"] = std::string(CODEX_EVENT_SOURCE);
  data["tool"] = name ? *name : std::string("unknown");
  data["truncated"] = truncated;
  return IngestEvent{"tool_call", timestamp, std::move(data)};
}

std::optional<IngestEvent> tool_output_event(const std::string& timestamp,
                                             const json::Value& payload) {
  const std::string* output = text_at(payload, "output");
  if (!output || is_blank(*output)) return std::nullopt;
  json::Value data = json::Value::object();
  data["call_id"] = text_or_null(text_at(payload, "call_id"));
  data["result"] = tool_output_result(*output);
  data["source"] = std::string(CODEX_EVENT_SOURCE);
  return IngestEvent{"tool_output", timestamp, std::move(data)};
}

}  // namespace

std::optional<IngestEvent> codex_line_to_event(const CodexJsonlLine& line) {
  if (line.type != "response_item") return std::nullopt;
  const std::string* kind = text_at(line.payload, "type");
  if (!kind) return std::nullopt;
  if (*kind == "message") return message_event(line.timestamp, line.payload);
  if (*kind == "function_call") return tool_call_event(line.timestamp, line.payload);
  if (*kind == "function_call_output") return tool_output_event(line.timestamp, line.payload);
  return std::nullopt;
}

}  // namespace tallowfen

/*
 * Turns a parsed transcript line into message, tool_call and tool_output events. Each event's data
 * carries source "claude", the line's uuid or null, and a truncated flag. claude_line_to_events
 * accepts only "user" and "assistant" lines. It takes one timestamp for the line, the line's own
 * or else the fallback, and a role, message.role or else the line type. Then it reads
 * message.content: a string gives at most one message, and each array element gives an event
 * chosen by its type.
 */
#include "claude/events.h"

#include <limits>
#include <utility>

#include "common/time_text.h"
#include "ingest/text.h"

namespace tallowfen {
namespace {

constexpr std::string_view kSource = "claude";

// The member `key` of an object, or null when `value` is no object or lacks the key.
const json::Value* member(const json::Value& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// A member that counts only when it is a string.
const std::string* string_member(const json::Value& value, const char* key) {
  const json::Value* found = member(value, key);
  return found && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

json::Value string_or_null(const std::string* text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

json::Value uuid_value(const std::optional<std::string>& uuid) {
  return uuid ? json::Value(*uuid) : json::Value(nullptr);
}

IngestEvent tool_call_event(const json::Value& element, const std::string& timestamp,
                            const std::optional<std::string>& uuid) {
  const json::Value* input = member(element, "input");
  // A missing input gives empty arguments; any other input is written as compact JSON and then cut
  // to length.
  auto [arguments, truncated] = truncate_text(input ? json::write_compact(*input) : std::string());
  const std::string* name = string_member(element, "name");
  json::Value data = json::Value::object();
  data["arguments"] = std::move(arguments);
  data["call_id"] = string_or_null(string_member(element, "id"));
  data["source"] = kSource;
  // A call whose name is missing or not a string is still recorded, under the tool name "tool".
  data["tool"] = name ? *name : std::string("tool");
  data["truncated"] = truncated;
  data["uuid"] = uuid_value(uuid);
  return IngestEvent{"tool_call", timestamp, std::move(data)};
}

std::optional<IngestEvent> tool_output_event(const json::Value& element,
                                             const std::string& timestamp,
                                             const std::optional<std::string>& uuid) {
  const json::Value* content = member(element, "content");
  // A string is used where it lies: tool results run to megabytes, of which only the first
  // MAX_TEXT_CHARS characters are kept.
  std::string compact;
  std::string_view output;
  if (content && content->is_string()) {
    output = content->get_ref<const std::string&>();
  } else if (content) {
    compact = json::write_compact(*content);
    output = compact;
  }
  // Missing content leaves output empty, and a blank result gives no event at all.
  if (is_blank(output)) return std::nullopt;
  auto [kept, truncated] = truncate_text(output);
  json::Value data = json::Value::object();
  data["call_id"] = string_or_null(string_member(element, "tool_use_id"));
  data["output"] = std::move(kept);
  data["source"] = kSource;
  data["truncated"] = truncated;
  data["uuid"] = uuid_value(uuid);
  return IngestEvent{"tool_output", timestamp, std::move(data)};
}

}  // namespace

std::optional<std::string> claude_timestamp(const json::Value& line) {
  const json::Value* time = member(line, "timestamp");
  if (!time) return std::nullopt;
  if (time->is_string()) {
    const std::string_view trimmed = trim_white_space(time->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
  }
  if (!time->is_number_integer()) return std::nullopt;  // fractions and exponents are floats
  std::int64_t number;
  // An unsigned value above the int64 maximum is rejected rather than wrapped to a negative time.
  if (time->is_number_unsigned()) {
    const auto unsigned_number = time->get<std::uint64_t>();
    if (unsigned_number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    number = static_cast<std::int64_t>(unsigned_number);
  } else {
    number = time->get<std::int64_t>();
  }
  // 1700000000 is at most the threshold and is read as seconds; 1700000000000 is above it and is
  // read as milliseconds. Zero and negative numbers are read as seconds.
  if (number <= SECONDS_THRESHOLD) return utc_time_text_from_seconds(number);
  return utc_time_text(number);
}

IngestEvent make_claude_message_event(std::string timestamp, std::string role,
                                      std::string_view text, std::optional<std::string> uuid) {
  auto [kept, truncated] = truncate_text(text);
  json::Value data = json::Value::object();
  data["role"] = std::move(role);
  data["source"] = kSource;
  data["text"] = std::move(kept);
  data["truncated"] = truncated;
  data["uuid"] = uuid_value(uuid);
  return IngestEvent{"message", std::move(timestamp), std::move(data)};
}

std::vector<IngestEvent> claude_line_to_events(const json::Value& line,
                                               std::string_view fallback_time) {
  std::vector<IngestEvent> events;
  const std::string* type = string_member(line, "type");
  if (!type || (*type != "user" && *type != "assistant")) return events;

  std::optional<std::string> uuid;
  if (const std::string* found = string_member(line, "uuid")) uuid = *found;
  // Computed once, so every event cut from this line shares the same timestamp.
  const std::string timestamp = claude_timestamp(line).value_or(std::string(fallback_time));

  const json::Value* message = member(line, "message");
  if (!message) return events;
  const std::string* role_text = string_member(*message, "role");
  // A message without a string role takes the line type, so the role is "user" or "assistant".
  const std::string role = role_text ? *role_text : *type;

  const json::Value* content = member(*message, "content");
  if (!content) return events;
  if (content->is_string()) {
    const auto& text = content->get_ref<const std::string&>();
    if (!is_blank(text)) events.push_back(make_claude_message_event(timestamp, role, text, uuid));
    return events;
  }
  // Content that is neither a string nor an array gives no events.
  if (!content->is_array()) return events;

  for (const json::Value& element : *content) {
    const std::string* element_type = string_member(element, "type");
    // Elements without a string type, or of any type not handled below, are passed over silently.
    if (!element_type) continue;
    if (*element_type == "text") {
      const std::string* text = string_member(element, "text");
      if (text && !is_blank(*text)) {
        events.push_back(make_claude_message_event(timestamp, role, *text, uuid));
      }
    } else if (*element_type == "tool_use") {
      events.push_back(tool_call_event(element, timestamp, uuid));
    } else if (*element_type == "tool_result") {
      if (auto event = tool_output_event(element, timestamp, uuid)) {
        events.push_back(std::move(*event));
      }
    }
  }
  return events;
}

}  // namespace tallowfen

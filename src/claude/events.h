// Turning one parsed Claude Code transcript line into ingest events: messages, tool calls and
// tool outputs, each stamped with the line's own time or the transcript's fallback time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ingest/payload.h"
#include "json/json.h"

namespace tallowfen {

// Numeric line times up to this value are seconds since 1970, larger ones milliseconds.
inline constexpr std::int64_t SECONDS_THRESHOLD = 1'000'000'000'000;

// The events of a "user" or "assistant" line, in content order; other lines give none.
std::vector<IngestEvent> claude_line_to_events(const json::Value& line,
                                               std::string_view fallback_time);

// The members of a line that claude_line_to_events looks at: a line read keeping only these
// gives the same events.
inline constexpr std::string_view CLAUDE_EVENT_LINE_MEMBERS[] = {"type", "uuid", "timestamp",
                                                                 "message"};

// The line's "timestamp": a non-blank string trimmed, or an integer as a UTC time text. None
// for anything else (fractions, exponents, out-of-range integers, other kinds).
std::optional<std::string> claude_timestamp(const json::Value& line);

// A "message" event whose text is cut to MAX_TEXT_CHARS characters.
IngestEvent make_claude_message_event(std::string timestamp, std::string role,
                                      std::string_view text, std::optional<std::string> uuid);

}  // namespace tallowfen

// Turns one rollout line into at most one ingest event: chat messages, tool calls and tool
// outputs become events; every other line yields nothing. Pure, never fails.
#pragma once

#include <optional>

#include "codex/rollout_line.h"
#include "ingest/payload.h"

namespace tallowfen {

inline constexpr std::string_view CODEX_EVENT_SOURCE = "codex";

std::optional<IngestEvent> codex_line_to_event(const CodexJsonlLine& line);

// The payload members codex_line_to_event looks at: a line read keeping only these (of an
// object payload) gives the same event.
inline constexpr std::string_view CODEX_EVENT_PAYLOAD_MEMBERS[] = {
    "type", "role", "content", "name", "arguments", "call_id", "output"};

}  // namespace tallowfen

// Turns one rollout line into at most one ingest event: chat messages, tool calls and tool
// outputs become events; every other line yields nothing. Pure, never fails.
#pragma once

#include <optional>

#include "codex/rollout_line.h"
#include "ingest/payload.h"

namespace tallowfen {

inline constexpr std::string_view CODEX_EVENT_SOURCE = "codex";

std::optional<IngestEvent> codex_line_to_event(const CodexJsonlLine& line);

}  // namespace tallowfen

// What a transcript's payloads say about its session and project, built from its header: the
// session metadata and the Claude form of the project context (the git remote looked up here).
#pragma once

#include <string_view>

#include "claude/header.h"
#include "ingest/payload.h"

namespace tallowfen {

inline constexpr std::string_view CLAUDE_SESSION_PREFIX = "claude_";
inline constexpr std::string_view CLAUDE_CLI_NAME = "claude";

struct ClaudeSession {
  SessionMetadata metadata;
  ClaudeProjectContext context;
};

// session_id "claude_" + the header's id, captured_at its time, cli_version its version, os the
// platform's name; the context holds the working directory, its branch and origin URL if any.
ClaudeSession build_claude_session(const ClaudeTranscriptHeader& header);

}  // namespace tallowfen

// The ingest payload: one session's metadata, what is known of its project, and a batch of
// events; render_payload gives the exact compact JSON bytes that go to the server.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/json.h"

namespace tallowfen {

// Most events in one ingest POST from the sync loops and the test ingests.
inline constexpr std::size_t INGEST_BATCH_SIZE = 50;

// Every field is always written, an empty one as "".
struct SessionMetadata {
  std::string session_id{};
  std::string captured_at{};
  std::string cli_name{};
  std::string cli_version{};
  std::string os{};
};

// The Codex source's (and the test session's) project context. Absent fields are left out
// with their keys; a present empty one is written as "".
struct ProjectContext {
  std::optional<std::string> git_repo_url{};
  std::optional<std::string> git_branch{};
  std::optional<std::string> git_commit_hash{};
  std::optional<std::string> working_directory{};
};

// The Claude Code source's project context: it has no commit hash at all.
struct ClaudeProjectContext {
  std::optional<std::string> git_repo_url{};
  std::optional<std::string> git_branch{};
  std::optional<std::string> working_directory{};
};

struct IngestEvent {
  std::string type{};       // "message", "tool_call" or "tool_output"
  std::string timestamp{};  // written exactly as given
  json::Value data{};       // an object; written with its keys in byte order, recursively
};

struct IngestPayload {
  SessionMetadata metadata{};
  std::variant<ProjectContext, ClaudeProjectContext> project_context{};
  std::vector<IngestEvent> events{};
};

// Compact JSON: keys in the declared order, no white space.
std::string render_payload(const IngestPayload& payload);

}  // namespace tallowfen

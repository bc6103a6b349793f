/*
 * Builds the JSON body of an ingest post by hand, in a fixed member order: metadata,
 * project_context, then events. Each object keeps its own `first` flag, which append_key uses to
 * put a comma before every member but the first. Optional context members are left out when
 * absent. std::visit chooses the context overload from the variant's held type. Two events give
 * {"metadata":{…},"project_context":{…},"events":[{…},{…}]}, and no events give "events":[].
 */
#include "ingest/payload.h"

#include <string_view>

namespace tallowfen {
namespace {

// Appends `"key":` with a leading comma for every member but the first.
void append_key(std::string& out, bool& first, std::string_view key) {
  if (!first) out += ',';
  first = false;
  json::append_quoted(out, key);
  out += ':';
}

void append_member(std::string& out, bool& first, std::string_view key, std::string_view value) {
  append_key(out, first, key);
  json::append_quoted(out, value);
}

void append_optional(std::string& out, bool& first, std::string_view key,
                     const std::optional<std::string>& value) {
  // An absent value leaves out the key too, so the server never sees null, and an all-absent
  // context renders as {}.
  if (value) append_member(out, first, key, *value);
}

void append_context(std::string& out, const ProjectContext& context) {
  bool first = true;
  out += '{';
  append_optional(out, first, "git_repo_url", context.git_repo_url);
  append_optional(out, first, "git_branch", context.git_branch);
  append_optional(out, first, "git_commit_hash", context.git_commit_hash);
  append_optional(out, first, "working_directory", context.working_directory);
  out += '}';
}

// This overload writes no git_commit_hash member.
void append_context(std::string& out, const ClaudeProjectContext& context) {
  bool first = true;
  out += '{';
  append_optional(out, first, "git_repo_url", context.git_repo_url);
  append_optional(out, first, "git_branch", context.git_branch);
  append_optional(out, first, "working_directory", context.working_directory);
  out += '}';
}

void append_metadata(std::string& out, const SessionMetadata& metadata) {
  bool first = true;
  out += '{';
  append_member(out, first, "session_id", metadata.session_id);
  append_member(out, first, "captured_at", metadata.captured_at);
  append_member(out, first, "cli_name", metadata.cli_name);
  append_member(out, first, "cli_version", metadata.cli_version);
  append_member(out, first, "os", metadata.os);
  out += '}';
}

void append_event(std::string& out, const IngestEvent& event) {
  bool first = true;
  out += '{';
  append_member(out, first, "type", event.type);
  append_member(out, first, "timestamp", event.timestamp);
  append_key(out, first, "data");
  // data is written as a JSON value, not quoted as a string.
  json::append_compact(out, event.data);
  out += '}';
}

}  // namespace

std::string render_payload(const IngestPayload& payload) {
  std::string out;
  bool first = true;
  out += '{';
  append_key(out, first, "metadata");
  append_metadata(out, payload.metadata);
  append_key(out, first, "project_context");
  std::visit([&out](const auto& context) { append_context(out, context); },
             payload.project_context);
  append_key(out, first, "events");
  out += '[';
  for (std::size_t i = 0; i < payload.events.size(); ++i) {
    // Array elements take no key, so the comma is written here rather than by append_key.
    if (i > 0) out += ',';
    append_event(out, payload.events[i]);
  }
  out += "]}";
  return out;
}

}  // namespace tallowfen

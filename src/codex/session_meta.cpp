/*
 * Reads the session description that opens a rollout file and merges it with a catalog entry into
 * the metadata and project context sent with Codex events. The record layouts tie JSON member
 * names to GitInfo and SessionMetaPayload fields for the generic record reader.
 * read_codex_session_meta opens the file, takes only its first line, and parses it first as a
 * rollout line and then as a payload. build_codex_session_metadata takes each value from the
 * description when present, else from the entry.
 */
#include "codex/session_meta.h"

#include <new>

#include "codex/rollout_line.h"
#include "ingest/line_reader.h"
#include "json/record.h"
#include "platform/files.h"
#include "platform/os_name.h"

namespace tallowfen {
namespace {

constexpr std::string_view kSessionMetaType = "session_meta";

}  // namespace

constexpr auto record_layout(json::RecordTag<GitInfo>) {
  return json::layout("struct GitInfo", json::field("commit_hash", &GitInfo::commit_hash),
                      json::field("branch", &GitInfo::branch),
                      json::field("repository_url", &GitInfo::repository_url));
}

constexpr auto record_layout(json::RecordTag<SessionMetaPayload>) {
  return json::layout("struct SessionMetaPayload",
                      json::field("timestamp", &SessionMetaPayload::timestamp),
                      json::field("cwd", &SessionMetaPayload::cwd),
                      json::field("cli_version", &SessionMetaPayload::cli_version),
                      json::field("git", &SessionMetaPayload::git));
}

// The payload is a generic value already (a repeated key kept its later value), so repeats
// cannot reject it here.
Result<SessionMetaPayload> parse_session_meta_payload(const json::Value& payload) {
  return json::read_record_value<SessionMetaPayload>(payload);
}

Result<std::optional<SessionMetaPayload>> read_codex_session_meta(
    const std::filesystem::path& rollout) {
  // Every error this function returns starts with this prefix.
  constexpr std::string_view kPrefix = "Failed to read rollout file: ";
  const std::optional<SessionMetaPayload> none;
  try {
    auto file = ReadOnlyFile::open(rollout);
    // A file that cannot be opened counts as having no description rather than as a failure.
    if (!file) return none;
    // Only the first line is wanted: a small read keeps the memory a pass touches small.
    LineReader lines(*file, READ_BUFFER_SIZE);
    auto line = lines.next();
    if (!line) {
      // A read that yields no line is an error only when memory ran out; any other read failure
      // means no description.
      if (lines.ran_out_of_memory()) return fail(std::string(kPrefix) + line.error());
      return none;
    }
    // The file has no first line, or the first line was too long to be kept.
    if (!*line || (*line)->oversized()) return none;
    json::Fault fault{};
    auto record = parse_codex_line((*line)->bytes, &fault);
    if (!record) {
      // A line that is not JSON or has the wrong shape means no description; only a memory fault
      // is passed up.
      if (fault == json::Fault::kMemory) return fail(std::string(kPrefix) + record.error());
      return none;
    }
    if (record->type != kSessionMetaType) return none;
    auto meta = parse_session_meta_payload(record->payload);
    if (!meta) return none;
    return std::optional<SessionMetaPayload>(std::move(*meta));
  } catch (const std::bad_alloc&) {
    return fail(std::string(kPrefix) + "memory ran out");
  }
}

std::pair<SessionMetadata, ProjectContext> build_codex_session_metadata(
    const CatalogEntry& entry, const std::optional<SessionMetaPayload>& meta) {
  // Values from the description are copied as they are: an empty text still wins.
  const GitInfo* git = meta && meta->git ? &*meta->git : nullptr;

  SessionMetadata metadata;
  metadata.session_id = std::string(CODEX_SESSION_ID_PREFIX) + entry.session_id;
  metadata.captured_at = meta && meta->timestamp ? *meta->timestamp : entry.created_at;
  metadata.cli_name = std::string(CODEX_CLI_NAME);
  metadata.cli_version =
      meta && meta->cli_version ? *meta->cli_version : std::string(CODEX_UNKNOWN_VERSION);
  metadata.os = std::string(OS_NAME);

  ProjectContext context;
  if (git) context.git_repo_url = git->repository_url;
  // The branch falls back to entry.git_branch when git is absent or has no branch. The repository
  // URL and commit hash have no fallback, so without git they keep ProjectContext's default.
  context.git_branch = git && git->branch ? git->branch : entry.git_branch;
  if (git) context.git_commit_hash = git->commit_hash;
  // For example, a description without cwd gives entry.cwd_real.
  context.working_directory = meta && meta->cwd ? meta->cwd : entry.cwd_real;
  return {std::move(metadata), std::move(context)};
}

}  // namespace tallowfen

#include "codex/session_meta.h"

#include "codex/rollout_line.h"
#include "ingest/line_reader.h"
#include "platform/files.h"
#include "platform/os_name.h"

namespace tallowfen {
namespace {

constexpr std::string_view kSessionMetaType = "session_meta";

Result<GitInfo> parse_git_info(const json::Value& value) {
  json::RecordReader reader(value, nullptr, "struct GitInfo",
                            {{"commit_hash", json::kOptional},
                             {"branch", json::kOptional},
                             {"repository_url", json::kOptional}});
  GitInfo git;
  reader.read(0, git.commit_hash);
  reader.read(1, git.branch);
  reader.read(2, git.repository_url);
  if (!reader.finish()) return reader.take_error();
  return git;
}

}  // namespace

Result<SessionMetaPayload> parse_session_meta_payload(const json::Value& payload) {
  // The payload is a generic value already (a repeated key kept its later value), so no
  // document is passed and repeats cannot reject it here.
  json::RecordReader reader(payload, nullptr, "struct SessionMetaPayload",
                            {{"timestamp", json::kOptional},
                             {"cwd", json::kOptional},
                             {"cli_version", json::kOptional},
                             {"git", json::kOptional}});
  SessionMetaPayload meta;
  reader.read(0, meta.timestamp);
  reader.read(1, meta.cwd);
  reader.read(2, meta.cli_version);
  if (const json::Value* git = reader.nested(3); git && !git->is_null()) {
    if (auto info = parse_git_info(*git)) {
      meta.git = std::move(*info);
    } else {
      reader.adopt_error(info.error());
    }
  }
  if (!reader.finish()) return reader.take_error();
  return meta;
}

std::optional<SessionMetaPayload> read_codex_session_meta(const std::filesystem::path& rollout) {
  auto file = ReadOnlyFile::open(rollout);
  if (!file) return std::nullopt;
  LineReader lines(*file);
  auto line = lines.next();
  if (!line || !*line || !(*line)->valid_utf8) return std::nullopt;
  auto record = parse_codex_line((*line)->bytes);
  if (!record || record->type != kSessionMetaType) return std::nullopt;
  auto meta = parse_session_meta_payload(record->payload);
  if (!meta) return std::nullopt;
  return std::move(*meta);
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
  context.git_branch = git && git->branch ? git->branch : entry.git_branch;
  if (git) context.git_commit_hash = git->commit_hash;
  context.working_directory = meta && meta->cwd ? meta->cwd : entry.cwd_real;
  return {std::move(metadata), std::move(context)};
}

}  // namespace tallowfen

// What heads every payload of a Codex session: the session description on the rollout file's
// first line, and the SessionMetadata and ProjectContext built from it and the catalog entry.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "codex/catalog.h"
#include "common/result.h"
#include "ingest/payload.h"
#include "json/json.h"

namespace tallowfen {

inline constexpr std::string_view CODEX_CLI_NAME = "codex";
inline constexpr std::string_view CODEX_UNKNOWN_VERSION = "unknown";
inline constexpr std::string_view CODEX_SESSION_ID_PREFIX = "codex_";

struct GitInfo {
  std::optional<std::string> commit_hash;
  std::optional<std::string> branch;
  std::optional<std::string> repository_url;
};

// The payload of a "session_meta" line.
struct SessionMetaPayload {
  std::optional<std::string> timestamp;
  std::optional<std::string> cwd;
  std::optional<std::string> cli_version;
  std::optional<GitInfo> git;
};

// Reads an already parsed payload; a value of the wrong type anywhere rejects the whole record.
Result<SessionMetaPayload> parse_session_meta_payload(const json::Value& payload);

// The session description on the first line of a rollout file, or none for any problem of the
// file (missing file, bad bytes, a line too long to be kept, another line type, a payload of the
// wrong shape). The one error: memory ran out while reading, "Failed to read rollout file: {e}"
// (a failure of this read, not a file without a description).
Result<std::optional<SessionMetaPayload>> read_codex_session_meta(
    const std::filesystem::path& rollout);

// Values from the session description where it has them, else the catalog's fallbacks.
std::pair<SessionMetadata, ProjectContext> build_codex_session_metadata(
    const CatalogEntry& entry, const std::optional<SessionMetaPayload>& meta);

}  // namespace tallowfen

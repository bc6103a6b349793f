// The Codex agent's index of its sessions: where its home folder is, the catalog's entries, and
// the order in which the sync loop and the test ingest visit them (command-line sessions, newest
// first).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tallowfen {

// One line of sessions/index/catalog.jsonl.
struct CatalogEntry {
  std::string session_id;
  std::string rollout_path;
  std::string created_at;
  std::optional<std::string> last_event_at;
  std::optional<std::string> cwd_real;
  std::optional<std::string> git_branch;
  std::optional<std::string> session_source;
  std::optional<bool> deleted;
};

// The catalog's place inside a Codex home folder.
inline constexpr std::string_view CATALOG_RELATIVE_PATH = "sessions/index/catalog.jsonl";

// The first of home/.code and home/.codex that holds a catalog (file or folder); none when
// neither does or the home folder is unknown. Nothing is cached.
std::optional<std::filesystem::path> find_codex_home();

// One catalog line (its line end may be included) as a CatalogEntry, by the strict record rules.
Result<CatalogEntry> parse_catalog_entry(std::string_view line);

// Every readable entry in file order; blank and unreadable lines (not UTF-8 included) are
// skipped silently. A missing catalog is an empty list. Error text, for a catalog that cannot be
// read at all: "Failed to read catalog: {cause}".
Result<std::vector<CatalogEntry>> read_catalog(const std::filesystem::path& codex_home);

// The first `count` entries that read_catalog, retain_cli_sessions and sort_catalog_newest_first
// give, in that order, without keeping the others: every line is still read and checked.
Result<std::vector<CatalogEntry>> read_newest_cli_sessions(const std::filesystem::path& codex_home,
                                                           std::size_t count);

// Keeps the entries whose session_source is exactly "cli" and that are not deleted.
void retain_cli_sessions(std::vector<CatalogEntry>& entries);

// Stable sort, greatest key first; the key is last_event_at when present, else created_at,
// compared byte by byte (times are never parsed).
void sort_catalog_newest_first(std::vector<CatalogEntry>& entries);

}  // namespace tallowfen

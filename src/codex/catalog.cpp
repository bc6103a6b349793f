#include "codex/catalog.h"

#include <algorithm>

#include "ingest/text.h"
#include "json/record.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace tallowfen {
namespace {

constexpr std::string_view kCodexHomeCandidates[] = {".code", ".codex"};

const std::string& sort_key(const CatalogEntry& entry) {
  return entry.last_event_at ? *entry.last_event_at : entry.created_at;
}

}  // namespace

std::optional<std::filesystem::path> find_codex_home() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  for (std::string_view candidate : kCodexHomeCandidates) {
    std::filesystem::path folder = *home / candidate;
    if (path_exists(folder / CATALOG_RELATIVE_PATH)) return folder;
  }
  return std::nullopt;
}

constexpr auto record_layout(json::RecordTag<CatalogEntry>) {
  return json::layout("struct CatalogEntry", json::field("session_id", &CatalogEntry::session_id),
                      json::field("rollout_path", &CatalogEntry::rollout_path),
                      json::field("created_at", &CatalogEntry::created_at),
                      json::field("last_event_at", &CatalogEntry::last_event_at),
                      json::field("cwd_real", &CatalogEntry::cwd_real),
                      json::field("git_branch", &CatalogEntry::git_branch),
                      json::field("session_source", &CatalogEntry::session_source),
                      json::field("deleted", &CatalogEntry::deleted));
}

Result<CatalogEntry> parse_catalog_entry(std::string_view line) {
  return json::read_record<CatalogEntry>(line);
}

Result<std::vector<CatalogEntry>> read_catalog(const std::filesystem::path& codex_home) {
  const std::filesystem::path path = codex_home / CATALOG_RELATIVE_PATH;
  if (!path_exists(path)) return std::vector<CatalogEntry>{};
  auto text = read_text_file(path);
  if (!text) return fail("Failed to read catalog: " + text.error());

  std::vector<CatalogEntry> entries;
  std::string_view rest = *text;
  while (!rest.empty()) {
    std::string_view line = rest;
    const std::size_t lf = rest.find('\n');
    if (lf == std::string_view::npos) {
      rest = {};  // the last line keeps a trailing CR; the reader takes it as white space
    } else {
      line = rest.substr(0, lf);
      rest.remove_prefix(lf + 1);
      if (line.ends_with('\r')) line.remove_suffix(1);
    }
    if (is_blank(line)) continue;
    if (auto entry = parse_catalog_entry(line)) entries.push_back(std::move(*entry));
  }
  return entries;
}

void retain_cli_sessions(std::vector<CatalogEntry>& entries) {
  std::erase_if(entries, [](const CatalogEntry& entry) {
    return entry.session_source != "cli" || entry.deleted == true;
  });
}

void sort_catalog_newest_first(std::vector<CatalogEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const CatalogEntry& a, const CatalogEntry& b) {
                     return std::string_view(sort_key(b)) < std::string_view(sort_key(a));
                   });
}

}  // namespace tallowfen

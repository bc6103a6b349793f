#include "codex/catalog.h"

#include <algorithm>

#include "ingest/text.h"
#include "json/json.h"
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

Result<CatalogEntry> parse_catalog_entry(std::string_view line) {
  auto doc = json::parse_document(line);
  if (!doc) return std::move(doc).take_error();
  json::RecordReader reader(doc->root(), &*doc, "struct CatalogEntry",
                            {{"session_id", json::kRequired},
                             {"rollout_path", json::kRequired},
                             {"created_at", json::kRequired},
                             {"last_event_at", json::kOptional},
                             {"cwd_real", json::kOptional},
                             {"git_branch", json::kOptional},
                             {"session_source", json::kOptional},
                             {"deleted", json::kOptional}});
  CatalogEntry entry;
  reader.read(0, entry.session_id);
  reader.read(1, entry.rollout_path);
  reader.read(2, entry.created_at);
  reader.read(3, entry.last_event_at);
  reader.read(4, entry.cwd_real);
  reader.read(5, entry.git_branch);
  reader.read(6, entry.session_source);
  reader.read(7, entry.deleted);
  if (!reader.finish()) return reader.take_error();
  return entry;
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

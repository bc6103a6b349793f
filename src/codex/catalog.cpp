#include "codex/catalog.h"

#include <algorithm>
#include <functional>

#include "ingest/line_reader.h"
#include "json/record.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace tallowfen {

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

namespace {

constexpr std::string_view kCodexHomeCandidates[] = {".code", ".codex"};

// Catalog lines are short: small reads keep the memory a pass touches small.
constexpr std::size_t kCatalogReadSize = 8 * READ_BUFFER_SIZE;

const std::string& sort_key(const CatalogEntry& entry) {
  return entry.last_event_at ? *entry.last_event_at : entry.created_at;
}

bool is_cli_session(const CatalogEntry& entry) {
  return entry.session_source == "cli" && entry.deleted != true;
}

// Reads the catalog line by line, giving `take` every entry that reads, in file order; the entry
// is valid only during the call (one record is reused for every line). A missing catalog has no
// entries; a line that does not read, whatever the reason (bytes that are not UTF-8 included),
// is passed over, so that one bad line cannot stop every session.
Result<void> scan_catalog(const std::filesystem::path& codex_home,
                          const std::function<void(const CatalogEntry&)>& take) {
  const std::filesystem::path path = codex_home / CATALOG_RELATIVE_PATH;
  if (!path_exists(path)) return {};
  auto file = ReadOnlyFile::open(path);
  if (!file) return fail("Failed to read catalog: " + file.error());
  LineReader lines(*file, kCatalogReadSize);
  CatalogEntry entry;
  for (;;) {
    auto next = lines.next();
    if (!next) return fail("Failed to read catalog: " + next.error());
    if (!*next) return {};
    const Line& line = **next;
    // A line too long to be kept is no entry. (A blank line is no JSON: it reads as nothing.)
    if (line.oversized()) continue;
    if (json::read_record_into(line.bytes, entry)) take(entry);
  }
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
  return json::read_record<CatalogEntry>(line);
}

Result<std::vector<CatalogEntry>> read_catalog(const std::filesystem::path& codex_home) {
  std::vector<CatalogEntry> entries;
  auto scanned =
      scan_catalog(codex_home, [&](const CatalogEntry& entry) { entries.push_back(entry); });
  if (!scanned) return std::move(scanned).take_error();
  return entries;
}

Result<std::vector<CatalogEntry>> read_newest_cli_sessions(const std::filesystem::path& codex_home,
                                                           std::size_t count) {
  // Kept newest first; an entry goes after those with a key as great as its own, so that equal
  // keys keep their catalog order, as the stable sort keeps them.
  std::vector<CatalogEntry> newest;
  newest.reserve(count + 1);
  auto scanned = scan_catalog(codex_home, [&](const CatalogEntry& entry) {
    if (!is_cli_session(entry)) return;
    const std::string_view key = sort_key(entry);
    auto at = newest.end();
    while (at != newest.begin() && std::string_view(sort_key(*(at - 1))) < key) --at;
    if (at - newest.begin() >= static_cast<std::ptrdiff_t>(count)) return;
    newest.insert(at, entry);
    if (newest.size() > count) newest.pop_back();
  });
  if (!scanned) return std::move(scanned).take_error();
  return newest;
}

void retain_cli_sessions(std::vector<CatalogEntry>& entries) {
  std::erase_if(entries, [](const CatalogEntry& entry) { return !is_cli_session(entry); });
}

void sort_catalog_newest_first(std::vector<CatalogEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const CatalogEntry& a, const CatalogEntry& b) {
                     return std::string_view(sort_key(b)) < std::string_view(sort_key(a));
                   });
}

}  // namespace tallowfen

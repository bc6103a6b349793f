#include "claude/discovery.h"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/files.h"
#include "platform/paths.h"

namespace tallowfen {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTranscriptSuffix = ".jsonl";

// "a.jsonl" and "..jsonl" count; ".jsonl" alone and "a.JSONL" do not.
bool is_transcript_name(std::string_view name) {
  return name.size() > kTranscriptSuffix.size() && name.ends_with(kTranscriptSuffix);
}

// Entries of `folder` in listing order; an unreadable folder gives none, a bad entry is passed
// over.
std::vector<fs::directory_entry> list_folder(const fs::path& folder) {
  std::vector<fs::directory_entry> entries;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return entries;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    entries.push_back(*it);
  }
  return entries;
}

// From the entry's own metadata, links followed: a folder, FIFO, device or socket is no
// transcript (reading it would fail or never end), nor is an empty file. An entry whose metadata
// cannot be read is kept; the sort drops it if its time cannot be read either. The kind comes
// from the listing itself unless the entry is a link.
bool may_be_transcript(const fs::directory_entry& entry) {
  std::error_code error;
  const bool regular = entry.is_regular_file(error);
  if (error) return true;
  if (!regular) return false;
  const auto size = entry.file_size(error);
  return error || size != 0;
}

}  // namespace

std::optional<fs::path> find_claude_root() {
  const auto home = home_dir();
  if (!home) return std::nullopt;
  for (const char* candidate : {".claude", ".config/claude"}) {
    fs::path root = *home / candidate;
    if (path_exists(root / "projects")) return root;
  }
  return std::nullopt;
}

std::vector<fs::path> list_claude_transcripts(const fs::path& root) {
  std::vector<fs::path> transcripts;
  for (const fs::directory_entry& project : list_folder(root / "projects")) {
    std::error_code error;
    if (!project.is_directory(error)) continue;
    for (const fs::directory_entry& entry : list_folder(project.path())) {
      if (!is_transcript_name(entry.path().filename().native())) continue;
      if (!may_be_transcript(entry)) continue;
      transcripts.push_back(entry.path());
    }
  }
  return transcripts;
}

std::vector<fs::path> sort_transcripts_newest_first(std::vector<fs::path> paths) {
  std::vector<std::pair<fs::file_time_type, fs::path>> timed;
  timed.reserve(paths.size());
  for (fs::path& path : paths) {
    std::error_code error;
    const auto time = fs::last_write_time(path, error);
    if (error) continue;
    timed.emplace_back(time, std::move(path));
  }
  std::stable_sort(timed.begin(), timed.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<fs::path> sorted;
  sorted.reserve(timed.size());
  for (auto& entry : timed) sorted.push_back(std::move(entry.second));
  return sorted;
}

}  // namespace tallowfen

#include "claude/git_remote.h"

#include <filesystem>
#include <system_error>

#include "ingest/text.h"
#include "platform/files.h"

namespace tallowfen {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kOriginHeader = "[remote \"origin\"]";
constexpr std::string_view kGitdirPrefix = "gitdir:";

// Splits at '\n'; a '\r' right before it goes with the line end.
template <class Visit>
bool for_each_line(std::string_view text, Visit&& visit) {
  while (true) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (visit(line)) return true;
    if (end == std::string_view::npos) return false;
    text.remove_prefix(end + 1);
  }
}

// The value of a url line: "=" and spaces after "url" skipped (tabs are not), the rest trimmed;
// "url=" and "url =" are the fallbacks when that leaves nothing.
std::string_view url_value(std::string_view line) {
  std::string_view rest = line.substr(3);
  const auto start = rest.find_first_not_of("= ");
  std::string_view value =
      trim_white_space(start == std::string_view::npos ? "" : rest.substr(start));
  if (!value.empty()) return value;
  for (std::string_view prefix : {"url=", "url ="}) {
    if (line.starts_with(prefix)) {
      value = trim_white_space(line.substr(prefix.size()));
      if (!value.empty()) return value;
    }
  }
  return {};
}

std::optional<std::string> origin_url_in(const fs::path& git_folder) {
  auto config = read_text_file(git_folder / "config");
  if (!config) return std::nullopt;
  return parse_origin_url(*config);
}

// The git folder that a .git file names on its first line, relative to the file's folder.
std::optional<fs::path> gitdir_of(const fs::path& dot_git, const fs::path& folder) {
  auto text = read_text_file(dot_git);
  if (!text) return std::nullopt;
  // Trimming also takes the '\r' of a CRLF line end.
  const std::string_view first =
      trim_white_space(std::string_view(*text).substr(0, text->find('\n')));
  if (!first.starts_with(kGitdirPrefix)) return std::nullopt;
  const std::string_view named = trim_white_space(first.substr(kGitdirPrefix.size()));
  if (named.empty()) return std::nullopt;
  return folder / fs::path(std::string(named));  // an absolute path replaces the folder
}

}  // namespace

std::optional<std::string> parse_origin_url(std::string_view config) {
  bool in_origin = false;
  std::optional<std::string> url;
  for_each_line(config, [&](std::string_view raw) {
    const std::string_view line = trim_white_space(raw);
    if (line.empty()) return false;
    if (line.front() == '[') {
      in_origin = line == kOriginHeader;
      return false;
    }
    if (!in_origin || !line.starts_with("url")) return false;
    const std::string_view value = url_value(line);
    if (value.empty()) return false;
    url = std::string(value);
    return true;
  });
  return url;
}

std::optional<std::string> find_git_remote_url(
    const std::optional<std::string>& working_directory) {
  if (!working_directory) return std::nullopt;
  const std::string_view trimmed = trim_white_space(*working_directory);
  if (trimmed.empty()) return std::nullopt;

  fs::path folder{std::string(trimmed)};
  // "/work/app/" names the same folder as "/work/app": drop trailing separators so that no step
  // of the walk is spent on the same folder twice.
  while (folder.has_relative_path() && folder.filename().empty()) folder = folder.parent_path();
  for (int step = 0; step < GIT_SEARCH_DEPTH; ++step) {
    const fs::path dot_git = folder / ".git";
    std::error_code error;
    const auto status = fs::status(dot_git, error);
    if (fs::is_directory(status)) {
      if (auto url = origin_url_in(dot_git)) return url;
    } else if (fs::is_regular_file(status)) {
      if (auto git_folder = gitdir_of(dot_git, folder)) {
        if (auto url = origin_url_in(*git_folder)) return url;
      }
    }
    if (!folder.has_relative_path()) return std::nullopt;  // the root has no parent
    folder = folder.parent_path();
  }
  return std::nullopt;
}

}  // namespace tallowfen

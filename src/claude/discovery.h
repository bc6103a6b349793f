// Finding Claude Code transcripts: the root folder under the home folder, the .jsonl files of
// its project folders, and their order newest first. Failures only mean fewer paths.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace tallowfen {

// The first of home/.claude and home/.config/claude whose `projects` entry exists (of any kind).
// None when the home folder is unknown or neither qualifies.
std::optional<std::filesystem::path> find_claude_root();

// root/projects/<folder>/<name>.jsonl for every project folder, in listing order. Empty files
// and entries that are not regular files (links followed) are left out; one whose metadata
// cannot be read stays in. Nothing deeper is looked at.
std::vector<std::filesystem::path> list_claude_transcripts(const std::filesystem::path& root);

// Newest last-write time first; equal times keep their given order. Paths whose time cannot be
// read are dropped.
std::vector<std::filesystem::path> sort_transcripts_newest_first(
    std::vector<std::filesystem::path> paths);

}  // namespace tallowfen

// The origin remote's URL of the git repository that holds a session's working directory, read
// straight from the repository's config file (git itself is never run).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tallowfen {

// Folders examined: the working directory and at most 24 of its ancestors.
inline constexpr int GIT_SEARCH_DEPTH = 25;

// Walks up from the trimmed working directory to the first repository (a .git folder, or a .git
// file naming its git folder with "gitdir:") whose config names an origin URL.
std::optional<std::string> find_git_remote_url(const std::optional<std::string>& working_directory);

// The first url of the exact section [remote "origin"] in a git config text, trimmed and
// otherwise unchanged.
std::optional<std::string> parse_origin_url(std::string_view config);

}  // namespace tallowfen

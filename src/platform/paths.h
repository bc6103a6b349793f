// The folders the program finds on the user's machine: the home folder and the per-user data
// folder. One declaration for every platform; each platform folder holds its implementation.
#pragma once

#include <filesystem>
#include <optional>

#include "common/result.h"

namespace tallowfen {

// The user's home folder: $HOME when set and not empty, else the user's password-database entry.
std::optional<std::filesystem::path> home_dir();

// The per-user data folder: $XDG_DATA_HOME when it is an absolute path, else
// home_dir()/.local/share. None when neither can be found.
std::optional<std::filesystem::path> local_data_dir();

// The program's own data folder, local_data_dir()/tallowfen/agent; nothing is created here.
// Error text: "Unable to determine local data directory".
Result<std::filesystem::path> agent_data_dir();

}  // namespace tallowfen

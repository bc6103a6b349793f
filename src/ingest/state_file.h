// Writing a source's cursor state file: the folder made if missing, the text put in place whole
// through a temporary file and a rename, so a crash never leaves a cut file behind.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace tallowfen {

// Creates the file's folder with every missing ancestor (owner-only, like the credentials that
// share it) and replaces the file with `text` (owner-only). Errors: "Failed to create state
// directory: {cause}" or "Failed to write state: {cause}".
Result<void> write_state_file(const std::filesystem::path& path, std::string_view text);

}  // namespace tallowfen

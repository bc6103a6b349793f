// Writing a source's cursor state file: the folder made if missing, the text put in place whole
// through a temporary file and a rename, so a crash never leaves a cut file behind.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tallowfen {

// Creates the file's folder with every missing ancestor (owner-only, like the credentials that
// share it) and replaces the file with `text` (owner-only). Errors: "Failed to create state
// directory: {cause}" or "Failed to write state: {cause}".
Result<void> write_state_file(const std::filesystem::path& path, std::string_view text);

// The line a loop reports when its state could not be saved, so that a pass whose cursors will
// not survive a restart is seen: "Failed to save {source} ingest state to {path}: {error}". The
// file is named by its path, or by `file_name` alone when the path is unknown.
std::string state_not_saved_line(std::string_view source, const Result<std::filesystem::path>& path,
                                 std::string_view file_name, std::string_view error);

}  // namespace tallowfen

/*
 * Writes a state file by first making its parent folder owner-only, then replacing the file
 * owner-only, and builds the line reported when saving fails.
 */
#include "ingest/state_file.h"

#include "common/utf8.h"
#include "platform/files.h"

namespace tallowfen {

Result<void> write_state_file(const std::filesystem::path& path, std::string_view text) {
  if (auto made = create_directories(path.parent_path(), 0700); !made) {
    return fail("Failed to create state directory: " + made.error());
  }
  if (auto written = replace_file(path, text, 0600); !written) {
    return fail("Failed to write state: " + written.error());
  }
  return {};
}

std::string state_not_saved_line(std::string_view source, const Result<std::filesystem::path>& path,
                                 std::string_view file_name, std::string_view error) {
  // When the path lookup failed, only the file name is shown; a known path goes through
  // lossy_utf8_per_byte before joining the line.
  const std::string where = path ? lossy_utf8_per_byte(path->native()) : std::string(file_name);
  return "Failed to save " + std::string(source) + " ingest state to " + where + ": " +
         std::string(error);
}

}  // namespace tallowfen

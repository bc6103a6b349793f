#include "ingest/state_file.h"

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

}  // namespace tallowfen

#include "credentials/forget_mark.h"

#include <string>

#include "common/time_text.h"
#include "platform/files.h"

namespace tallowfen {
namespace {

constexpr unsigned kFolderMode = 0700;
constexpr unsigned kFileMode = 0600;

}  // namespace

std::filesystem::path forget_mark_path(const std::filesystem::path& folder) {
  return folder / FORGET_MARK_FILE_NAME;
}

bool forget_mark_stands(const std::filesystem::path& folder) {
  return path_exists(forget_mark_path(folder));
}

Result<void> leave_forget_mark(const std::filesystem::path& folder,
                               std::int64_t forgotten_at_millis) {
  if (auto made = create_directories(folder, kFolderMode); !made) return made;
  return replace_file(forget_mark_path(folder),
                      "{\n  \"forgottenAt\": \"" + utc_time_text(forgotten_at_millis) + "\"\n}",
                      kFileMode);
}

Result<void> remove_forget_mark(const std::filesystem::path& folder) {
  const auto path = forget_mark_path(folder);
  if (!path_exists(path)) return {};
  return remove_file(path);
}

}  // namespace tallowfen

/*
 * Gives transcript paths as text: the whole path always, lossily, and the file name only when it
 * is valid UTF-8.
 */
#include "claude/path_text.h"

#include "common/utf8.h"

namespace tallowfen {

std::string transcript_path_text(const std::filesystem::path& path) {
  return lossy_utf8_per_byte(path.native());
}

std::optional<std::string> transcript_file_name(const std::filesystem::path& path) {
  std::string name = path.filename().native();
  if (!is_valid_utf8(name)) return std::nullopt;
  return name;
}

}  // namespace tallowfen

#include "claude/path_text.h"

#include <string_view>

#include "common/utf8.h"

namespace tallowfen {

std::string transcript_path_text(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  std::string text;
  text.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    const std::size_t length = utf8_sequence_length(p, end);
    if (length == 0) {
      text.append("\xEF\xBF\xBD");
      ++p;
    } else {
      text.append(reinterpret_cast<const char*>(p), length);
      p += length;
    }
  }
  return text;
}

std::optional<std::string> transcript_file_name(const std::filesystem::path& path) {
  std::string name = path.filename().native();
  if (!is_valid_utf8(name)) return std::nullopt;
  return name;
}

}  // namespace tallowfen

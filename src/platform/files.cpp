#include "platform/files.h"

#include <system_error>

#include "common/utf8.h"

namespace tallowfen {

bool path_exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error) && !error;
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
  auto file = ReadOnlyFile::open(path);
  if (!file) return std::move(file).take_error();
  std::string text;
  char chunk[64 * 1024];
  for (;;) {
    auto n = file->read(chunk, sizeof chunk);
    if (!n) return std::move(n).take_error();
    if (*n == 0) break;
    text.append(chunk, *n);
  }
  if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  return text;
}

}  // namespace tallowfen

#include "platform/files.h"

#include <string>
#include <system_error>

#include "common/utf8.h"

namespace tallowfen {

bool path_exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error) && !error;
}

Result<std::string> read_text_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  auto file = ReadOnlyFile::open(path);
  if (!file) return std::move(file).take_error();
  auto too_long = [max_bytes] {
    return fail("the file holds more than " + std::to_string(max_bytes) + " bytes");
  };
  // The length is looked at first, so that a huge file is refused without being read; the count
  // below still holds should it grow meanwhile.
  if (auto size = file->size(); size && *size > max_bytes) return too_long();
  std::string text;
  char chunk[64 * 1024];
  for (;;) {
    auto n = file->read(chunk, sizeof chunk);
    if (!n) return std::move(n).take_error();
    if (*n == 0) break;
    if (*n > max_bytes - text.size()) return too_long();
    text.append(chunk, *n);
  }
  if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  return text;
}

}  // namespace tallowfen

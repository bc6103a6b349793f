#include "common/one_line_text.h"

#include <optional>

#include "common/escape.h"
#include "common/utf8.h"

namespace tallowfen {
namespace {

// The character of the well-formed UTF-8 sequence of `length` bytes at `p` when a line must not
// hold it as it is, else none.
std::optional<char32_t> escaped_character(const unsigned char* p, std::size_t length) {
  if (length == 1 && (p[0] < 0x20 || p[0] == 0x7f)) return p[0];
  if (length == 2 && p[0] == 0xc2 && p[1] <= 0x9f) return p[1];  // U+0080 to U+009F
  if (length == 3 && p[0] == 0xe2 && p[1] == 0x80 && (p[2] == 0xa8 || p[2] == 0xa9)) {
    return U'\u2028' + (p[2] - 0xa8);  // the line and paragraph separators
  }
  return std::nullopt;
}

}  // namespace

std::string one_line_text(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  const auto* p = reinterpret_cast<const unsigned char*>(line.data());
  const auto* const end = p + line.size();
  while (p < end) {
    const std::size_t length = utf8_sequence_length(p, end);
    if (length == 0) {
      out.append(kReplacementCharacter);
      ++p;
      continue;
    }
    if (const auto c = escaped_character(p, length)) {
      append_escape(out, *c);
    } else {
      out.append(reinterpret_cast<const char*>(p), length);
    }
    p += length;
  }
  return out;
}

}  // namespace tallowfen

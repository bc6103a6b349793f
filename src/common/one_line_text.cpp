#include "common/one_line_text.h"

#include <cstddef>

#include "common/escape.h"
#include "common/utf8.h"

namespace tallowfen {
namespace {

// The code point of the well-formed UTF-8 sequence of `length` bytes at `p`.
char32_t code_point(const unsigned char* p, std::size_t length) {
  if (length == 1) return p[0];
  static constexpr unsigned char kLeadBits[] = {0, 0, 0x1f, 0x0f, 0x07};
  char32_t c = p[0] & kLeadBits[length];
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (p[i] & 0x3f);
  return c;
}

// Characters a line must not hold as they are: the controls (C0, DEL, C1), which can end a line or
// drive a terminal; the line and paragraph separators; and the bidirectional controls, which can
// reorder the rest of a line on screen.
bool must_escape(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029 || c == 0x061c ||
         c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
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
    if (const char32_t c = code_point(p, length); must_escape(c)) {
      append_escape(out, c);
    } else {
      out.append(reinterpret_cast<const char*>(p), length);
    }
    p += length;
  }
  return out;
}

}  // namespace tallowfen

// A character written as an escape, in the form JSON strings use; the JSON writer and the
// diagnostic lines both write escapes so.
#pragma once

#include <string>

namespace tallowfen {

// Appends "\b", "\t", "\n", "\f" or "\r" for those characters, else "\u" and the character's
// code in four lower-case hexadecimal digits (for characters up to U+FFFF).
inline void append_escape(std::string& out, char32_t c) {
  switch (c) {
    case '\b':
      out.append("\\b");
      return;
    case '\t':
      out.append("\\t");
      return;
    case '\n':
      out.append("\\n");
      return;
    case '\f':
      out.append("\\f");
      return;
    case '\r':
      out.append("\\r");
      return;
    default:
      break;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out.append("\\u");
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(c >> shift) & 0xF]);
}

}  // namespace tallowfen

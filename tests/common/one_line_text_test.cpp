// Diagnostic lines stay one line each, whatever text from files or answers they quote.
#include "common/one_line_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tallowfen {
namespace {

TEST(OneLineText, EscapesWhatCouldBreakOrColourALine) {
  const std::string plain = "plain text, caf\xC3\xA9 \xE2\x9C\x93 and C:\\Users\\me";
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {plain, plain},
      {"a\nCodex sync failed: forged", "a\\nCodex sync failed: forged"},
      {"\r\t\b\f", "\\r\\t\\b\\f"},
      {std::string("nul\0end", 7), "nul\\u0000end"},
      {"\x1B[31mred\x7F", "\\u001b[31mred\\u007f"},
      // C1 controls (NEL and CSI among them), then the line and paragraph separators.
      {"\xC2\x85|\xC2\x9B|\xC2\xA0", "\\u0085|\\u009b|\xC2\xA0"},
      {"\xE2\x80\xA8|\xE2\x80\xA9|\xE2\x80\xAF", "\\u2028|\\u2029|\xE2\x80\xAF"},
      // The bidirectional controls, which could reorder the rest of a line on screen; their
      // neighbours (U+200D, U+202F, U+2065, U+206A) stay.
      {"a\xD8\x9C\xE2\x80\x8E\xE2\x80\x8F|\xE2\x80\xAA\xE2\x80\xAE|\xE2\x81\xA6\xE2\x81\xA9",
       "a\\u061c\\u200e\\u200f|\\u202a\\u202e|\\u2066\\u2069"},
      {"\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
       "\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
      // Bytes that are not UTF-8 (a raw C1 byte among them) are not passed on as they are.
      {"\x9B\xFF|\xE2\x80", "\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(one_line_text(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tallowfen

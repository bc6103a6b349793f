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
      // Bytes that are not UTF-8 (a raw C1 byte among them) are not passed on as they are.
      {"\x9B\xFF|\xE2\x80", "\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(one_line_text(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tallowfen

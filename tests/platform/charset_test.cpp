/*
 * Runs convert_to_utf8 over a table of named cases, each giving input bytes, a charset name and
 * the expected UTF-8 output. The cases cover invalid and truncated input, input larger than one
 * buffer and empty input. A final check shows an unknown charset name yields no result.
 */
#include "platform/charset.h"

#include <gtest/gtest.h>

namespace tallowfen {
namespace {

TEST(ConvertToUtf8, DecodesKnownCharsetsAndMarksBadBytes) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* charset;
    std::string expected;
  };
  const Case cases[] = {
      {"windows-1252", "caf\xe9 \x80", "WINDOWS-1252", "caf\xc3\xa9 \xe2\x82\xac"},
      {"utf-16le", std::string("h\0i\0", 4), "utf-16le", "hi"},
      {"a byte that is not valid", "\x82\xa0\xff", "shift_jis", "\xe3\x81\x82\xef\xbf\xbd"},
      {"cut short at the end", "a\x82", "shift_jis", "a\xef\xbf\xbd"},
      {"larger than one buffer", std::string(10000, '\xe9'), "iso-8859-1",
       [] {
         // The expected text repeats the same two-byte sequence once per input byte, 20000 bytes
         // in all.
         std::string s;
         for (int i = 0; i < 10000; ++i) s += "\xc3\xa9";
         return s;
       }()},
      {"empty", "", "iso-8859-1", ""},
  };
  for (const Case& c : cases) {
    auto decoded = convert_to_utf8(c.bytes, c.charset);
    // ASSERT ends the test at the first conversion that fails, naming its case, since the
    // comparison below would read an empty result.
    ASSERT_TRUE(decoded) << c.name;
    EXPECT_EQ(*decoded, c.expected) << c.name;
  }
  EXPECT_FALSE(convert_to_utf8("x", "no-such-charset"));
}

}  // namespace
}  // namespace tallowfen

/*
 * Checks the UTF-8 text helpers: is_white_space and is_blank against fixed lists of code points,
 * trim_white_space at both ends and on bytes that are not UTF-8, is_valid_utf8 on strict cases,
 * and truncate_text at MAX_TEXT_CHARS. The local utf8 helper encodes a code point, so cases can be
 * written as code points. repeat builds the long inputs.
 */
#include "ingest/text.h"

#include <gtest/gtest.h>

namespace tallowfen {
namespace {

// UTF-8 bytes of one code point.
std::string utf8(char32_t c) {
  // The encoded length follows the range: one byte below 0x80, two below 0x800, three below
  // 0x10000, otherwise four. For example U+00E9 gives 0xC0 | (0xE9 >> 6) = C3, then 0x80 | (0xE9 &
  // 0x3F) = A9. Surrogates and values above U+10FFFF are not checked, so callers pass valid code
  // points only.
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

std::string repeat(std::string_view chunk, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += chunk;
  return out;
}

// Code points is_white_space must accept. Each is also placed twice around an ASCII space, and
// is_blank must call that string blank.
const char32_t kWhiteSpace[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                0x2029, 0x202F, 0x205F, 0x3000};

// Look-alikes that are not White_Space: separators, zero-width and format characters.
const char32_t kNotWhiteSpace[] = {0x00,   0x08,   0x0E,   0x1C,   0x1F,   0x7F,   0x84,
                                   0x86,   0x180E, 0x1FFF, 0x200B, 0x200C, 0x200D, 0x2027,
                                   0x202A, 0x2060, 0x3001, 0xFEFF, 'a',    0x1F600};

TEST(WhiteSpace, ExactlyTheListedCharacters) {
  for (char32_t c : kWhiteSpace) {
    EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
    EXPECT_TRUE(is_blank(utf8(c) + " " + utf8(c))) << std::hex << static_cast<unsigned>(c);
  }
  for (char32_t c : kNotWhiteSpace) {
    EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
    // Each look-alike sits between two ASCII spaces, so is_blank can fail only because of that one
    // character.
    EXPECT_FALSE(is_blank(" " + utf8(c) + " ")) << std::hex << static_cast<unsigned>(c);
  }
}

TEST(WhiteSpace, TrimRemovesItAtBothEndsOnly) {
  // The middle holds U+3000 and a tab, which are white space, and U+200B, which is not. All three
  // lie between "a" and "b", so trimming must keep them.
  const std::string middle = "a" + utf8(0x3000) + "\t" + utf8(0x200B) + "b";
  const std::string padded =
      utf8(0x3000) + " \r\n" + utf8(0xA0) + middle + utf8(0x2029) + "\t" + utf8(0x205F);
  EXPECT_EQ(trim_white_space(padded), middle);
  // U+FEFF is not white space, so trimming stops at it and the space after it stays too.
  EXPECT_EQ(trim_white_space(utf8(0xFEFF) + " x"), utf8(0xFEFF) + " x");
  EXPECT_EQ(trim_white_space(""), "");
  EXPECT_EQ(trim_white_space(" \t "), "");
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(repeat(utf8(0x3000), 5)));
  EXPECT_FALSE(is_blank("  .  "));
}

// Trimming works on decoded characters. A lone lead byte C2, a bare continuation byte 85 or a
// Latin-1 A0 is not taken as white space, and the trim ends there. Only the complete pair C2 85 is
// removed.
TEST(WhiteSpace, TrimStopsAtBytesThatAreNotUtf8) {
  using namespace std::string_view_literals;
  EXPECT_EQ(trim_white_space(" \xC2 "), "\xC2"sv);    // U+00A0 cut short
  EXPECT_EQ(trim_white_space("\x85 x"), "\x85 x"sv);  // a bare continuation byte
  EXPECT_EQ(trim_white_space("x \xA0"), "x \xA0"sv);  // Latin-1 no-break space
  EXPECT_EQ(trim_white_space("\xC2\x85 x "), "x"sv);  // the real U+0085
}

// is_valid_utf8 must reject overlong forms, encoded surrogates, code points above U+10FFFF, the
// lead byte F5, a bad byte inside ASCII text, sequences cut short and a bare continuation byte. It
// must accept the largest one-, two-, three- and four-byte code points.
TEST(Utf8, StrictValidation) {
  const struct {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii, long enough for the fast path", true},
      {utf8(0x7FF) + utf8(0xFFFF) + utf8(0x10FFFF), true},
      {"\xC0\xAF", false},          // overlong '/'
      {"\xE0\x9F\xBF", false},      // overlong U+07FF
      {"\xED\xA0\x80", false},      // surrogate U+D800
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"abcdefgh\xFFijklmnop", false},
      {"caf\xC3", false},  // cut inside a character
      {"\xE2\x82", false},
      {"\x80", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
  }
}

// truncate_text keeps at most MAX_TEXT_CHARS code points, reports whether anything was dropped,
// and cuts only between characters. In the mixed case, "a", é and the emoji make three characters
// in seven bytes. 20000 characters are 6666 full patterns (19998 characters) plus "a" and é, so
// 6666 × 7 + 3 = 46665 bytes are kept.
TEST(TruncateText, CountsCharactersNotBytes) {
  const std::string four_byte = utf8(0x1F600);
  const struct {
    const char* name;
    std::string text;
    std::string kept;
    bool truncated;
  } cases[] = {
      {"empty", "", "", false},
      {"exactly the limit", std::string(20000, 'a'), std::string(20000, 'a'), false},
      {"one over", std::string(20001, 'a'), std::string(20000, 'a'), true},
      {"80,000 bytes of 4-byte characters", repeat(four_byte, 20000), repeat(four_byte, 20000),
       false},
      {"cut after a 4-byte character", repeat(four_byte, 20001), repeat(four_byte, 20000), true},
      {"cut after a 2-byte character", std::string(19999, 'a') + utf8(0xE9) + "xyz",
       std::string(19999, 'a') + utf8(0xE9), true},
      {"mixed widths, characters across every byte position",
       repeat("a" + utf8(0xE9) + four_byte, 8000),
       repeat("a" + utf8(0xE9) + four_byte, 6666) + "a" + utf8(0xE9), true},
  };
  for (const auto& c : cases) {
    auto [kept, truncated] = truncate_text(c.text);
    // A wrong cut shows up first as a byte count, which is easier to read than a long string
    // mismatch.
    EXPECT_EQ(kept.size(), c.kept.size()) << c.name;
    EXPECT_EQ(kept, c.kept) << c.name;
    EXPECT_EQ(truncated, c.truncated) << c.name;
  }
  // Pins the limit that the cases above are built around.
  EXPECT_EQ(MAX_TEXT_CHARS, 20000u);
}

}  // namespace
}  // namespace tallowfen

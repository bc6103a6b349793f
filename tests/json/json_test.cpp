/*
 * Checks the JSON reader, the writers and the record reader built on them. parse builds a Value
 * with sorted keys, where the later of two repeated keys wins, and keeps integers exact while they
 * fit 64 bits. Each fault is reported as a message ending in "at line L column C" that quotes
 * nothing from the input. ParseOptions can cut the top string or keep only named top members. The
 * writers are compared with fixed texts and with nlohmann's output on randomly mutated texts.
 * read_record maps objects or arrays onto structs described by record_layout.
 */
#include "json/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>

#include "json/record.h"

namespace tallowfen::json {
namespace {

// Keys are ordered by bytes: "Z" (0x5A) comes before "a", and the two-byte é comes last. Of the
// two "b" members, the later value 3 is kept.
TEST(JsonParse, KeepsKeysSortedAndLetsTheLaterDuplicateWin) {
  auto v = parse(R"({"b":1,"a":2,"b":3,"\u00e9":0,"Z":0})");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(write_compact(*v), "{\"Z\":0,\"a\":2,\"b\":3,\"\xC3\xA9\":0}");
}

// Integers that fit u64 or i64 are written back unchanged. 2^64 no longer fits and becomes a
// double. A double is always written with a fraction or an exponent, so 1e3 prints as 1000.0 and
// 1.50 prints as 1.5.
TEST(JsonParse, NumbersStayExactOrBecomeDoubles) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551616", "1.8446744073709552e+19"},
      {"1.0", "1.0"},
      {"1.50", "1.5"},
      {"1e3", "1000.0"},
      {"-0.25", "-0.25"},
      {"[1,2.5,true,null]", "[1,2.5,true,null]"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.in);
    ASSERT_TRUE(v.ok()) << c.in << ": " << v.error();
    EXPECT_EQ(write_compact(*v), c.out) << c.in;
  }
}

// Each message must contain the given piece, must not quote input such as the sk-secret strings,
// and must not contain "last read". A leading UTF-8 byte order mark fails at column 1. 1e400
// overflows a double and is an error rather than infinity.
TEST(JsonParse, RejectsWhatJsonDoesNotAllowWithPositionAndNoContent) {
  struct Case {
    std::string in;
    std::string error;
  } cases[] = {
      {"", "unexpected end of input; expected '[', '{', or a literal at line 1 column 0"},
      {"{", "unexpected end of input; expected string literal at line 1 column 1"},
      {"[1,", "unexpected end of input; expected '[', '{', or a literal at line 1 column 3"},
      {"{\"a\":1} x", "trailing characters at line 1 column"},
      {"{\"a\":1}\n{}", "trailing characters at line 2 column"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{\"key\":\"sk-secret", "at line 1 column"},
      {"\"sk-secret\u0001\"", "at line 1 column"},
      {"[1e400]", "number out of range at line 1 column"},
      {"{\"k\":tru}", "at line 1 column"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.in);
    ASSERT_FALSE(v.ok()) << c.in;
    EXPECT_NE(v.error().find(c.error), std::string::npos) << c.in << " -> " << v.error();
    EXPECT_EQ(v.error().find("sk-secret"), std::string::npos) << v.error();
    EXPECT_EQ(v.error().find("last read"), std::string::npos) << v.error();
  }
}

// A default-made view has no address at all; it is the same text as "".
TEST(JsonParse, AnEmptyViewWithoutAddressIsTheEmptyText) {
  const std::string_view nowhere;
  ASSERT_EQ(nowhere.data(), nullptr);
  // The third argument receives the kind of fault. Here it must be kSyntax, as for other text that
  // is not JSON.
  Fault fault{};
  auto v = parse(nowhere, {}, &fault);
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error(), parse("").error());
  EXPECT_EQ(fault, Fault::kSyntax);
}

// The column counts bytes on the current line, up to and including the byte that stopped the
// reader. "[1,]" fails at 4 on the ']', and "{" fails at 1 on end of input. In "[01]" the number
// ends after the leading zero, so the "1" is an unexpected second number at 3. An out-of-range
// number is reported at its last digit: column 6 in "[1e309]" and 402 for the 402-byte negative.
TEST(JsonParse, NamesEachFaultAndWhereReadingStopped) {
  struct Case {
    std::string in;
    std::string error;
  } cases[] = {
      {"[1,]", "unexpected ']'; expected '[', '{', or a literal at line 1 column 4"},
      {"{\"a\":1,}", "unexpected '}'; expected string literal at line 1 column 8"},
      {"{\"a\" 1}", "unexpected number literal; expected ':' at line 1 column 6"},
      {"[1 2]", "unexpected number literal; expected ',' or ']' at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "unexpected string literal; expected ',' or '}' at line 1 column 8"},
      {"[01]", "unexpected number literal; expected ',' or ']' at line 1 column 3"},
      {"[-]", "invalid number; expected digit after '-' at line 1 column 3"},
      {"1.", "invalid number; expected digit after '.' at line 1 column 2"},
      {"1e", "invalid number; expected '+', '-', or digit after exponent at line 1 column 2"},
      {"1e+x", "invalid number; expected digit after exponent sign at line 1 column 4"},
      {".5", "invalid literal at line 1 column 1"},
      {"nul", "invalid literal at line 1 column 3"},
      {"[\n  \"ab\\x\"]", "invalid string: forbidden character after backslash at line 2 column 7"},
      {"\"\\u12G4\"", "invalid string: '\\u' must be followed by 4 hex digits at line 1 column 7"},
      {"\"\\udc00\"",
       "invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF at line 1 column 7"},
      {"\"\\ud800x\"",
       "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF at line 1 "
       "column 9"},
      {"\"a\tb\"", "invalid string: control character U+0009 must be escaped at line 1 column 3"},
      {"\"a\xC3(\"", "invalid string: ill-formed UTF-8 byte at line 1 column 3"},
      {"\"\xED\xA0\x80\"", "invalid string: ill-formed UTF-8 byte at line 1 column 2"},
      {"\"abc", "invalid string: missing closing quote at line 1 column 4"},
      {"[1e309]", "number out of range at line 1 column 6"},
      {"-1" + std::string(400, '0'), "number out of range at line 1 column 402"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.in);
    ASSERT_FALSE(v.ok()) << c.in;
    EXPECT_EQ(v.error(), c.error) << c.in;
  }
}

TEST(JsonParse, DecodesEscapesAndKeepsNumbersAtTheirLimits) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {R"("\"\\\/\b\f\n\r\t")", R"("\"\\/\b\f\n\r\t")"},
      {R"("\u00e9\u20AC\ud83d\ude00 \u0000")",
       std::string("\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 \\u0000\"")},
      {"\"\xF4\x8F\xBF\xBF\"", "\"\xF4\x8F\xBF\xBF\""},
      {"-0", "0"},
      {"-0.0", "-0.0"},
      {"1e-400", "0.0"},
      {"-0.5e-400", "-0.0"},
      {"4.9e-324", "5e-324"},
      {"0." + std::string(400, '0') + "1e400", "0.1"},
      {"1" + std::string(400, '0') + "e-400", "1.0"},
      {"-9223372036854775809", "-9.223372036854776e+18"},
      {"1E+2", "100.0"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.in);
    ASSERT_TRUE(v.ok()) << c.in << ": " << v.error();
    EXPECT_EQ(write_compact(*v), c.out) << c.in;
  }
  // "-0" keeps an integer kind rather than becoming a double, and a plain positive literal is
  // stored as unsigned.
  auto minus_zero = parse("-0");
  ASSERT_TRUE(minus_zero.ok());
  EXPECT_TRUE(minus_zero->is_number_integer());
  auto positive = parse("7");
  ASSERT_TRUE(positive.ok());
  EXPECT_TRUE(positive->is_number_unsigned());
}

TEST(JsonParse, CanDecodeOnlyTheStartOfTheTopString) {
  struct Case {
    std::string in;
    std::size_t limit;
    std::string out;  // compact
  } cases[] = {
      {"\"abcdef\"", 3, "\"abc\""},
      {"\"abc\"", 3, "\"abc\""},
      {"\"ab\xC3\xA9z\"", 3, "\"ab\xC3\xA9\""},
      {"\"a\\nbcdef\"", 2, "\"a\\n\""},
      {"\"a\\u00e9bc\"", 2, "\"a\xC3\xA9\""},
      {"\"ab\\u00e9\"", 2, "\"ab\""},
      // Only the top object's named member is cut; every other string is whole.
      {R"({"output":"abcdef","other":"abcdef","n":{"output":"xyz12"}})", 3,
       R"({"n":{"output":"xyz12"},"other":"abcdef","output":"abc"})"},
      {R"(["abcdef",{"output":"abcdef"}])", 3, R"(["abcdef",{"output":"abcdef"}])"},
      // Of a repeated member the later value is kept, cut or not.
      {R"({"output":"abcdef","output":["abcdef"]})", 3, R"({"output":["abcdef"]})"},
  };
  for (const auto& c : cases) {
    auto v = parse(
        c.in,
        ParseOptions{.top_string_limit = c.limit, .limited_member = "output", .top_members = {}});
    ASSERT_TRUE(v.ok()) << c.in << ": " << v.error();
    EXPECT_EQ(write_compact(*v), c.out) << c.in;
  }
  // What lies past the decoded start is still checked.
  EXPECT_FALSE(parse("\"abcdef\x01\"",
                     ParseOptions{.top_string_limit = 2, .limited_member = {}, .top_members = {}})
                   .ok());
}

// A reader that looks at a few members keeps only those of the top object; the others are still
// checked, and a text that is no object is kept whole.
TEST(JsonParse, KeepsOnlyTheNamedMembersOfTheTopObject) {
  // Kept members keep all their content, including nested keys that are not in the list: "c" keeps
  // both "b" and "x". A kept key that repeats still resolves to its later value. The two failing
  // texts have faults only inside the dropped member "b".
  constexpr std::string_view kMembers[] = {"a", "c"};
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {R"({"a":1,"b":{"a":2},"c":{"x":1,"b":3}})", R"({"a":1,"c":{"b":3,"x":1}})"},
      {R"({"a":1,"a":[2],"b":0})", R"({"a":[2]})"},
      {R"({"b":1})", "{}"},
      {R"([{"b":1}])", R"([{"b":1}])"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.in, keeping(kMembers));
    ASSERT_TRUE(v.ok()) << c.in << ": " << v.error();
    EXPECT_EQ(write_compact(*v), c.out) << c.in;
  }
  EXPECT_FALSE(parse(R"({"a":1,"b":[1,}})", keeping(kMembers)).ok());
  EXPECT_FALSE(parse(R"({"a":1,"b":"\x"})", keeping(kMembers)).ok());
}

TEST(JsonParse, TellsWhyATextCouldNotBeRead) {
  // fault starts at a different value, which proves that parse writes kSyntax both for a cut-off
  // text and for a leading byte order mark.
  Fault fault = Fault::kContent;
  EXPECT_FALSE(parse("{\"a\":", {}, &fault).ok());
  EXPECT_EQ(fault, Fault::kSyntax);
  fault = Fault::kContent;
  EXPECT_FALSE(parse("\xEF\xBB\xBF{}", {}, &fault).ok());
  EXPECT_EQ(fault, Fault::kSyntax);
}

// Same kinds and same text all the way down (so 1 and 1.0, or u64 and i64, differ).
bool same_value(const Value& a, const Value& b) {
  // The kind is compared first, so signed and unsigned integers, or an integer and a float, never
  // match. Arrays are paired by index. Objects are walked in step, so both sides must list keys in
  // the same order. Leaves are compared by their dump text.
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same_value(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
      if (ia.key() != ib.key() || !same_value(ia.value(), ib.value())) return false;
    }
    return true;
  }
  return a.dump() == b.dump();
}

// Searches every nested float for a non-finite value. The reference parser turns a number too
// large for a double into infinity where parse fails, so such texts count as rejected.
bool has_infinity(const Value& v) {
  if (v.is_number_float()) return !std::isfinite(v.get<double>());
  if (v.is_structured()) {
    for (const auto& element : v) {
      if (has_infinity(element)) return true;
    }
  }
  return false;
}

// Mutated texts read by our parser and by nlohmann's strict parser: both accept the same texts
// and build the same values, which both write alike. The only intended difference: a number too
// large for a double is an error here, not an infinity.
TEST(JsonParse, AgreesWithAReferenceParserOnMutatedTexts) {
  // Seeds with nested objects, escapes, multi-byte characters, the u64 maximum, -0.0, exponent
  // forms and a repeated key.
  const std::string seeds[] = {
      R"({"type":"response_item","payload":{"k":[1,-2,3.5e-3,true,false,null],"s":"a\"b\\c\n\u00e9"}})",
      "{\"t\":\"2025-01-01T00:00:00Z\",\"x\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\",\"d\":{\"d\":"
      "{}}}",
      R"([{"a":"\ud83d\ude00","b":"\u0041"},[],[[0]],-0.0,18446744073709551615,1E+2])",
      R"({"a":1,"a":{"b":[1,2,{"c":"\/"}]},"z":"  "})",
  };
  // Tokens the mutations insert or substitute: JSON punctuation, number characters, literal
  // letters, control bytes, pieces of multi-byte and surrogate sequences, and escape starts.
  const std::string alphabet[] = {"\"",   "\\",   "u",    "{",    "}",    "[",    "]",    ":",
                                  ",",    "0",    "1",    "-",    ".",    "e",    "+",    " ",
                                  "\n",   "t",    "n",    "\x01", "\x7f", "\xC3", "\xA9", "\xED",
                                  "\xA0", "\x80", "\xF0", "\x9F", "D",    "8",    "c",    "\\u"};
  // A fixed seed makes all 50000 rounds identical on every run, so a failure reproduces from the
  // printed text.
  std::mt19937 random(20261213);
  // Returns a uniform index in [0, n-1], so n must be at least 1.
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  int accepted = 0;
  for (int round = 0; round < 50000; ++round) {
    std::string text = seeds[pick(std::size(seeds))];
    // Each round makes one to three edits: an erase, an insert or a one-byte replacement at a
    // random position. The loop stops once the text is empty, because pick(text.size()) needs a
    // non-empty text.
    const std::size_t edits = 1 + pick(3);
    for (std::size_t e = 0; e < edits && !text.empty(); ++e) {
      const std::size_t at = pick(text.size());
      switch (pick(3)) {
        case 0:
          text.erase(at, 1);
          break;
        case 1:
          text.insert(at, alphabet[pick(std::size(alphabet))]);
          break;
        default:
          text.replace(at, 1, alphabet[pick(std::size(alphabet))]);
      }
    }
    // The reference is told not to throw, so a rejected text comes back as a discarded value
    // rather than an exception.
    const Value reference = Value::parse(text, nullptr, /*allow_exceptions=*/false);
    // Texts that the reference reads into infinity count as rejected here, matching parse, which
    // fails on them.
    const bool reference_ok = !reference.is_discarded() && !has_infinity(reference);
    auto ours = parse(text);
    ASSERT_EQ(ours.ok(), reference_ok) << text << (ours.ok() ? "" : " -> " + ours.error());
    if (ours.ok()) {
      ++accepted;
      EXPECT_TRUE(same_value(*ours, reference)) << text;
      // The writers agree with the reference writer too.
      EXPECT_EQ(write_compact(*ours), reference.dump()) << text;
      // The pretty writer must match the reference's two-space indented dump.
      EXPECT_EQ(write_pretty(*ours), reference.dump(2)) << text;
    }
  }
  // The mutations must leave both sides plenty of valid texts to compare.
  EXPECT_GT(accepted, 5000);
}

// Long strings are read sixty-four bytes at a time, with runs of backslashes across the blocks'
// edges: the same texts, ends and values as the reference parser.
TEST(JsonParse, AgreesWithAReferenceParserOnLongEscapedStrings) {
  // The first eight pieces are valid string content and escapes. The last three are a bare quote,
  // a lone backslash and the invalid escape \q.
  const std::string pieces[] = {"a", "\\\\",     "\\\"", "\\n", "\\u00e9", "\xC3\xA9",
                                " ", "\\\\\\\\", "\"",   "\\",  "\\q"};
  std::mt19937 random(64);
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  int accepted = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text = "[\"";
    // Up to 119 pieces per string, so many strings span several blocks.
    const std::size_t count = pick(120);
    // Mostly valid pieces; the last three (a bare quote, a lone or bad backslash) now and then.
    for (std::size_t i = 0; i < count; ++i) {
      // About one pick in fifty takes one of the last three pieces. Otherwise the piece comes from
      // the first eight.
      text += pieces[pick(50) == 0 ? std::size(pieces) - 1 - pick(3) : pick(std::size(pieces) - 3)];
    }
    // A second element follows the string, so the reader must find the string's true end and carry
    // on correctly.
    text += "\",\"x\"]";
    const Value reference = Value::parse(text, nullptr, /*allow_exceptions=*/false);
    auto ours = parse(text);
    ASSERT_EQ(ours.ok(), !reference.is_discarded()) << text;
    if (ours.ok()) {
      ++accepted;
      EXPECT_EQ(write_compact(*ours), reference.dump()) << text;
    }
  }
  EXPECT_GT(accepted, 5000);
}

TEST(JsonParse, AcceptsJsonWhiteSpaceAroundTheValue) {
  // Space, tab, CR and LF are allowed before and after the single top value.
  for (const char* in : {" {} ", "\t[]\r\n", "\n1\n", "\"x\"\r\n"}) {
    EXPECT_TRUE(parse(in).ok()) << in;
  }
}

// 128 nested arrays are accepted. The 129th opening bracket fails, and its column is reported.
TEST(JsonParse, LimitsNestingTo128Levels) {
  std::string ok_text = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(parse(ok_text).ok());
  std::string deep = std::string(129, '[') + std::string(129, ']');
  auto v = parse(deep);
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error(), "recursion limit exceeded at line 1 column 129");
}

TEST(JsonWrite, EscapesOnlyWhatJsonRequires) {
  const std::string text = "q\" b\\ \b\t\n\f\r \x01\x1f / \x7f \xC3\xA9 \xF0\x9F\x98\x80";
  const std::string expected =
      "\"q\\\" b\\\\ \\b\\t\\n\\f\\r \\u0001\\u001f / \x7f \xC3\xA9 \xF0\x9F\x98\x80\"";
  std::string quoted;
  append_quoted(quoted, text);
  EXPECT_EQ(quoted, expected);
  EXPECT_EQ(write_compact(Value(text)), expected);
}

// append_compact adds the compact text after the existing content rather than replacing it.
TEST(JsonWrite, AppendingWritesTheCompactTextAfterWhatIsThere) {
  auto v = parse(R"({"b":[1,2.5,null],"a":"x\u00e9\n","c":{"d":true}})");
  ASSERT_TRUE(v.ok());
  std::string out = "prefix:";
  append_compact(out, *v);
  EXPECT_EQ(out, "prefix:" + write_compact(*v));
}

// Covers all 128 ASCII characters, NUL included, each quoted on its own.
TEST(JsonWrite, QuotingAgreesWithTheValueWriterForEveryAsciiCharacter) {
  for (int c = 0; c < 0x80; ++c) {
    std::string text(1, static_cast<char>(c));
    std::string quoted;
    append_quoted(quoted, text);
    EXPECT_EQ(quoted, write_compact(Value(text))) << c;
  }
}

// Each malformed byte, including the lead byte C3 cut off at the end, becomes U+FFFD in the output
// instead of causing a failure.
TEST(JsonWrite, ReplacesMalformedUtf8Bytes) {
  std::string quoted;
  append_quoted(quoted,
                "a\xFF"
                "b\xC3");
  EXPECT_EQ(quoted,
            "\"a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\"");
}

// Keys come out sorted, an empty object stays "{}" on one line, each nesting level adds two
// spaces, and ": " follows each key.
TEST(JsonWrite, PrettyFormUsesTwoSpacesAndNoFinalLineEnd) {
  auto v = parse(R"({"sessions":{},"version":0,"list":[1],"nested":{"a":"b"}})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(write_pretty(*v),
            "{\n  \"list\": [\n    1\n  ],\n  \"nested\": {\n    \"a\": \"b\"\n  },\n"
            "  \"sessions\": {},\n  \"version\": 0\n}");
}

// A record with every kind of field the readers support.
struct Sample {
  std::string name;
  // The optional members may be missing or null in the text. name and count are required, as the
  // rejection cases show.
  std::optional<std::string> note;
  std::uint32_t count = 0;
  std::optional<bool> flag;
  std::uint64_t offset = 0;
};

// Found through the RecordTag argument. The field order given here is the element order of the
// array form and the order used to choose which failure is reported. The string is the name that
// messages use, as in "expected struct Sample".
constexpr auto record_layout(RecordTag<Sample>) {
  return layout("struct Sample", field("name", &Sample::name), field("note", &Sample::note),
                field("count", &Sample::count), field("flag", &Sample::flag),
                field("offset", &Sample::offset));
}

Result<Sample> read_sample(std::string_view text) {
  return read_record<Sample>(text);
}

TEST(RecordReader, ReadsObjectsAndTheArrayForm) {
  // The unknown member "x" is ignored, and both the u32 and the u64 maxima fit.
  auto a = read_sample(R"({"offset":18446744073709551615,"name":"n","count":4294967295,"x":[{}]})");
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a->name, "n");
  EXPECT_FALSE(a->note.has_value());
  EXPECT_EQ(a->count, 4294967295u);
  EXPECT_FALSE(a->flag.has_value());
  EXPECT_EQ(a->offset, 18446744073709551615u);

  // In the array form, elements map to fields by position, and null leaves an optional field
  // empty.
  auto b = read_sample(R"(["n", null, 1, true, 2])");
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_EQ(b->flag, std::optional<bool>(true));
  EXPECT_FALSE(b->note.has_value());

  auto c = read_sample(R"({"name":"","note":null,"count":0,"flag":false,"offset":0})");
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(c->name, "");
  EXPECT_EQ(c->flag, std::optional<bool>(false));

  auto d = read_sample(R"({"name":"a\u00e9\n","note":"x","count":1,"offset":1})");
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ(d->name, "a\xC3\xA9\n");
  EXPECT_EQ(d->note, std::optional<std::string>("x"));
}

TEST(RecordReader, AnEmptyViewWithoutAddressIsTheEmptyText) {
  auto r = read_sample(std::string_view());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), read_sample("").error());
}

// Each message must start with the given text. Field errors point at the end of the whole record
// text. For example, column 22 is the closing brace of the 22-byte text with no name, and column
// 11 is the closing quote of the string case. A repeated declared key fails even when its first
// value has the wrong type.
TEST(RecordReader, RejectsWithTheExpectedErrors) {
  struct Case {
    const char* in;
    const char* error;
  } cases[] = {
      {R"({"count":1,"offset":1})", "missing field `name` at line 1 column 22"},
      {R"({"name":"a","offset":1})", "missing field `count` at line 1 column 23"},
      {R"({"name":null,"count":1,"offset":1})",
       "invalid type: null, expected a string at line 1 column 34"},
      {R"(["a",null,null,null,1])", "invalid type: null, expected u32 at line 1 column 22"},
      {R"({"name":"a","name":"b","count":1,"offset":1})", "duplicate field `name` at line 1"},
      {R"({"name":5,"name":"b","count":1,"offset":1})", "duplicate field `name` at line 1"},
      {R"({"name":5,"count":1,"offset":1})", "invalid type: integer, expected a string at line 1"},
      {R"({"name":"a","note":{},"count":1,"offset":1})",
       "invalid type: map, expected a string at line 1"},
      {R"({"name":"a","count":1,"flag":"true","offset":1})",
       "invalid type: string, expected a boolean at line 1"},
      {R"({"name":"a","count":-1,"offset":1})", "invalid value: integer, expected u32 at line 1"},
      {R"({"name":"a","count":4294967296,"offset":1})",
       "invalid value: integer, expected u32 at line 1"},
      {R"({"name":"a","count":1.5,"offset":1})",
       "invalid type: floating point, expected u32 at line 1"},
      {R"({"name":"a","count":1,"offset":-1})", "invalid value: integer, expected u64 at line 1"},
      {R"({"name":"a","count":1,"offset":18446744073709551616})",
       "invalid type: floating point, expected u64 at line 1"},
      // The first failed field in field order, then the first missing one.
      {R"({"offset":"x","name":5})", "invalid type: integer, expected a string at line 1"},
      {R"(["a",null,1,null])",
       "invalid length 4, expected struct Sample with 5 elements at line 1"},
      {R"(["a",null,1,null,0,0])", "invalid length 6, expected fewer elements in array"},
      {R"("sk-secret")", "invalid type: string, expected struct Sample at line 1 column 11"},
      {R"(null)", "invalid type: null, expected struct Sample"},
      // A text that is not JSON gives the reader's error, wherever the fault lies.
      {R"({"name":5,"count":1,"offset":1)", "unexpected end of input; expected ',' or '}'"},
      {R"({"name":5,"count":1,"offset":1} x)", "trailing characters at line 1 column"},
  };
  for (const auto& c : cases) {
    auto r = read_sample(c.in);
    ASSERT_FALSE(r.ok()) << c.in;
    EXPECT_EQ(r.error().find(c.error), 0u) << c.in << " -> " << r.error();
    EXPECT_EQ(r.error().find("sk-secret"), std::string::npos);
  }
}

// kContent means valid JSON of the wrong shape, and kSyntax means text that is not JSON. Starting
// from kMemory proves the value is written.
TEST(RecordReader, TellsJsonOfTheWrongShapeFromTextThatIsNotJson) {
  Fault fault = Fault::kMemory;
  EXPECT_FALSE(read_record<Sample>("[1]", &fault).ok());
  EXPECT_EQ(fault, Fault::kContent);
  EXPECT_FALSE(read_record<Sample>("[1", &fault).ok());
  EXPECT_EQ(fault, Fault::kSyntax);
}

// Repeats of an undeclared key, at the top or nested inside another value, do not fail.
TEST(RecordReader, DuplicatesOnlyMatterForDeclaredKeysOfTheRecord) {
  EXPECT_TRUE(read_sample(R"({"x":1,"x":2,"name":"a","count":1,"offset":1})").ok());
  EXPECT_TRUE(read_sample(R"({"name":"a","count":1,"offset":1,"o":{"k":1,"k":2}})").ok());
}

TEST(RecordReader, ValuesHaveNoPositionSuffix) {
  const struct {
    Value value;
    const char* error;
  } cases[] = {
      {Value::object({{"name", 1u}, {"count", 1u}, {"offset", 1u}}),
       "invalid type: integer, expected a string"},
      {Value::object({{"count", 1u}, {"offset", 1u}}), "missing field `name`"},
      {Value::object({{"name", nullptr}, {"count", 1u}, {"offset", 1u}}),
       "invalid type: null, expected a string"},
      {Value::array({"a", nullptr, nullptr, nullptr, 1u}), "invalid type: null, expected u32"},
      {Value::array({"a", nullptr, 1u, nullptr}),
       "invalid length 4, expected struct Sample with 5 elements"},
      {Value::array({"a", nullptr, 1u, nullptr, 1u, 1u}),
       "invalid length 6, expected fewer elements in array"},
      {Value("text"), "invalid type: string, expected struct Sample"},
  };
  for (const auto& c : cases) {
    // read_record_value reads from an already built Value, so the messages end without a position.
    // The last check shows the array form filling note with "x".
    auto r = read_record_value<Sample>(c.value);
    ASSERT_FALSE(r.ok()) << c.value.dump();
    EXPECT_EQ(r.error(), c.error) << c.value.dump();
  }
  auto ok = read_record_value<Sample>(Value::parse(R"(["n","x",1,false,2])"));
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->note, std::optional<std::string>("x"));
}

// A record with a defaulted number, a map of nested records and a generic value.
struct Cursor {
  std::uint64_t offset = 0;
};
struct State {
  std::uint32_t version = 7;
  std::map<std::string, Cursor> files;
  std::unordered_map<std::string, Cursor> later;
  // payload is declared with plain field, yet a missing key leaves it null, as the first check
  // below shows.
  Value payload;
};

constexpr auto record_layout(RecordTag<Cursor>) {
  return layout("struct Cursor", field("offset", &Cursor::offset));
}
// field_with_default lets the key be missing and keeps the member's default. For files, the third
// argument is the message used when a map key repeats.
constexpr auto record_layout(RecordTag<State>) {
  return layout("struct State", field_with_default("version", &State::version),
                field_with_default("files", &State::files, "duplicate file key"),
                field_with_default("later", &State::later), field("payload", &State::payload));
}

// Null is not the same as missing: a null version or a null files fails with a type error at the
// end of the text.
TEST(RecordReader, DefaultsApplyOnlyWhenTheKeyIsMissing) {
  auto absent = read_record<State>("{}");
  ASSERT_TRUE(absent.ok()) << absent.error();
  EXPECT_EQ(absent->version, 7u);
  EXPECT_TRUE(absent->files.empty());
  EXPECT_TRUE(absent->payload.is_null());

  auto null_version = read_record<State>(R"({"version":null})");
  ASSERT_FALSE(null_version.ok());
  EXPECT_EQ(null_version.error(), "invalid type: null, expected u32 at line 1 column 16");
  auto null_files = read_record<State>(R"({"files":null})");
  ASSERT_FALSE(null_files.ok());
  EXPECT_EQ(null_files.error(), "invalid type: null, expected a map at line 1 column 14");
}

TEST(RecordReader, ReadsNestedRecordsMapsAndGenericValues) {
  // A Cursor in the map reads from an object or from the one-element array form. payload keeps the
  // later of its repeated keys, since repeats only fail for declared record fields.
  auto state = read_record<State>(
      R"({"payload":{"big":[1,2,3],"k":1,"k":2},"files":{"a":{"offset":1},"b":[2]},"version":1})");
  ASSERT_TRUE(state.ok()) << state.error();
  EXPECT_EQ(state->version, 1u);
  EXPECT_EQ(state->files.at("a").offset, 1u);
  EXPECT_EQ(state->files.at("b").offset, 2u);
  EXPECT_EQ(write_compact(state->payload), R"({"big":[1,2,3],"k":2})");

  const struct {
    const char* in;
    const char* error;
  } rejected[] = {
      {R"({"files":{"a":{"offset":1},"a":{"offset":2}}})", "duplicate file key at line 1"},
      {R"({"files":{"a":{"offset":1,"offset":2}}})", "duplicate field `offset` at line 1"},
      {R"({"files":{"a":{}}})", "missing field `offset` at line 1"},
      {R"({"files":{"a":"x"}})", "invalid type: string, expected struct Cursor at line 1"},
      {R"({"files":[]})", "invalid type: sequence, expected a map at line 1"},
      // Field order decides between failed fields, inside a map too.
      {R"({"files":{"a":{}},"version":"1"})", "invalid type: string, expected u32 at line 1"},
  };
  for (const auto& c : rejected) {
    auto r = read_record<State>(c.in);
    ASSERT_FALSE(r.ok()) << c.in;
    EXPECT_EQ(r.error().find(c.error), 0u) << c.in << " -> " << r.error();
  }
}

// Which keys repeated is known of each object as it is read: repeats inside a value that is
// dropped or replaced are that value's own, and of a repeated map key both values are read.
TEST(RecordReader, RepeatsBelongToTheObjectThatHoldsThem) {
  // Repeats inside an undeclared value that is later replaced, or inside an array element of an
  // undeclared member, do not fail.
  EXPECT_TRUE(read_record<State>(R"({"x":{"k":1,"k":2},"x":0,"files":{"a":{"offset":1}}})").ok());
  EXPECT_TRUE(read_record<State>(R"({"x":[{"offset":1,"offset":2}],"later":{"a":[1]}})").ok());

  // later was declared without a duplicate message, so its repeated key "a" is accepted and the
  // later cursor, 3, is kept.
  auto later = read_record<State>(R"({"later":{"a":{"offset":1},"a":{"offset":3}}})");
  ASSERT_TRUE(later.ok()) << later.error();
  EXPECT_EQ(later->later.at("a").offset, 3u);
  // Of a repeated map key both values are read: the earlier one's fault is not forgotten.
  auto replaced = read_record<State>(R"({"later":{"a":{"offset":1,"offset":2},"a":{"offset":3}}})");
  ASSERT_FALSE(replaced.ok());
  EXPECT_EQ(replaced.error().find("duplicate field `offset`"), 0u) << replaced.error();
}

// A record read into one made before keeps nothing of the earlier record.
TEST(RecordReader, ReadingIntoAnEarlierRecordLeavesNothingOfIt) {
  // After the second read nothing of the first survives. Unset optionals are empty again, and
  // below, version returns to its default 7, the map entry "a" is gone and payload is null again.
  Sample sample;
  ASSERT_TRUE(
      read_record_into(R"({"name":"first","note":"n","count":1,"flag":true,"offset":2})", sample));
  ASSERT_TRUE(read_record_into(R"({"name":"second","count":3,"offset":4})", sample));
  EXPECT_EQ(sample.name, "second");
  EXPECT_FALSE(sample.note.has_value());
  EXPECT_FALSE(sample.flag.has_value());
  EXPECT_EQ(sample.count, 3u);

  State state;
  ASSERT_TRUE(read_record_into(R"({"version":1,"files":{"a":[1]},"payload":[1]})", state));
  ASSERT_TRUE(read_record_into(R"({"files":{"b":[2]}})", state));
  EXPECT_EQ(state.version, 7u);
  EXPECT_EQ(state.files.size(), 1u);
  EXPECT_TRUE(state.files.contains("b"));
  EXPECT_TRUE(state.payload.is_null());
}

}  // namespace
}  // namespace tallowfen::json

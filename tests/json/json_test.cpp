#include "json/json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tallowfen::json {
namespace {

TEST(JsonParse, KeepsKeysSortedAndLetsTheLaterDuplicateWin) {
  auto v = parse(R"({"b":1,"a":2,"b":3,"\u00e9":0,"Z":0})");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(write_compact(*v), "{\"Z\":0,\"a\":2,\"b\":3,\"\xC3\xA9\":0}");
}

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

TEST(JsonParse, AcceptsJsonWhiteSpaceAroundTheValue) {
  for (const char* in : {" {} ", "\t[]\r\n", "\n1\n", "\"x\"\r\n"}) {
    EXPECT_TRUE(parse(in).ok()) << in;
  }
}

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

TEST(JsonWrite, AppendingWritesTheCompactTextAfterWhatIsThere) {
  auto v = parse(R"({"b":[1,2.5,null],"a":"x\u00e9\n","c":{"d":true}})");
  ASSERT_TRUE(v.ok());
  std::string out = "prefix:";
  append_compact(out, *v);
  EXPECT_EQ(out, "prefix:" + write_compact(*v));
}

TEST(JsonWrite, QuotingAgreesWithTheValueWriterForEveryAsciiCharacter) {
  for (int c = 0; c < 0x80; ++c) {
    std::string text(1, static_cast<char>(c));
    std::string quoted;
    append_quoted(quoted, text);
    EXPECT_EQ(quoted, write_compact(Value(text))) << c;
  }
}

TEST(JsonWrite, ReplacesMalformedUtf8Bytes) {
  std::string quoted;
  append_quoted(quoted,
                "a\xFF"
                "b\xC3");
  EXPECT_EQ(quoted,
            "\"a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\"");
}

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
  std::optional<std::string> note;
  std::uint32_t count = 0;
  std::optional<bool> flag;
  std::uint64_t offset = 0;
};

Result<Sample> read_sample(std::string_view text) {
  auto doc = parse_document(text);
  if (!doc) return std::move(doc).take_error();
  RecordReader r(doc->root(), &*doc, "struct Sample",
                 {{"name", kRequired},
                  {"note", kOptional},
                  {"count", kRequired},
                  {"flag", kOptional},
                  {"offset", kRequired}});
  Sample s;
  r.read(0, s.name);
  r.read(1, s.note);
  r.read(2, s.count);
  r.read(3, s.flag);
  r.read(4, s.offset);
  if (!r.finish()) return r.take_error();
  return s;
}

TEST(RecordReader, ReadsObjectsAndTheArrayForm) {
  auto a = read_sample(R"({"offset":18446744073709551615,"name":"n","count":4294967295,"x":[{}]})");
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a->name, "n");
  EXPECT_FALSE(a->note.has_value());
  EXPECT_EQ(a->count, 4294967295u);
  EXPECT_FALSE(a->flag.has_value());
  EXPECT_EQ(a->offset, 18446744073709551615u);

  auto b = read_sample(R"(["n", null, 1, true, 2])");
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_EQ(b->flag, std::optional<bool>(true));
  EXPECT_FALSE(b->note.has_value());

  auto c = read_sample(R"({"name":"","note":null,"count":0,"flag":false,"offset":0})");
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(c->name, "");
  EXPECT_EQ(c->flag, std::optional<bool>(false));
}

TEST(RecordReader, RejectsWithTheExpectedErrors) {
  struct Case {
    const char* in;
    const char* error;
  } cases[] = {
      {R"({"count":1,"offset":1})", "missing field `name` at line 1 column 22"},
      {R"({"name":"a","offset":1})", "missing field `count` at line 1 column 23"},
      {R"({"name":null,"count":1,"offset":1})", "missing field `name` at line 1 column 34"},
      {R"({"name":"a","name":"b","count":1,"offset":1})", "duplicate field `name` at line 1"},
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
      {R"(["a",null,1,null])",
       "invalid length 4, expected struct Sample with 5 elements at line 1"},
      {R"(["a",null,1,null,0,0])", "invalid length 6, expected fewer elements in array"},
      {R"("sk-secret")", "invalid type: string, expected struct Sample at line 1 column 11"},
      {R"(null)", "invalid type: null, expected struct Sample"},
  };
  for (const auto& c : cases) {
    auto r = read_sample(c.in);
    ASSERT_FALSE(r.ok()) << c.in;
    EXPECT_EQ(r.error().find(c.error), 0u) << c.in << " -> " << r.error();
    EXPECT_EQ(r.error().find("sk-secret"), std::string::npos);
  }
}

TEST(RecordReader, DuplicatesOnlyMatterForDeclaredKeysOfTheRecord) {
  EXPECT_TRUE(read_sample(R"({"x":1,"x":2,"name":"a","count":1,"offset":1})").ok());
  EXPECT_TRUE(read_sample(R"({"name":"a","count":1,"offset":1,"o":{"k":1,"k":2}})").ok());
}

TEST(RecordReader, ValuesWithoutADocumentHaveNoPositionSuffix) {
  Value v = Value::object({{"name", 1}});
  RecordReader r(v, nullptr, "struct Sample", {{"name", kRequired}});
  std::string name;
  r.read(0, name);
  EXPECT_FALSE(r.finish());
  EXPECT_EQ(r.error(), "invalid type: integer, expected a string");

  RecordReader missing(Value::object(), nullptr, "struct Sample", {{"name", kRequired}});
  missing.read(0, name);
  EXPECT_FALSE(missing.finish());
  EXPECT_EQ(missing.error(), "missing field `name`");
}

TEST(RecordReader, DefaultsApplyOnlyWhenTheKeyIsMissing) {
  std::uint32_t version = 7;
  RecordReader absent(Value::object(), nullptr, "struct State", {{"version", kOptional}});
  absent.read_or(0, version, 0);
  EXPECT_TRUE(absent.finish());
  EXPECT_EQ(version, 0u);

  RecordReader null_value(Value::object({{"version", nullptr}}), nullptr, "struct State",
                          {{"version", kOptional}});
  null_value.read_or(0, version, 0);
  EXPECT_FALSE(null_value.finish());
  EXPECT_EQ(null_value.error(), "invalid type: null, expected u32");
}

TEST(RecordReader, TakeMovesAnyValueAndGivesNullWhenMissing) {
  Value v = Value::parse(R"({"payload":{"big":[1,2,3]}})");
  RecordReader r(v, nullptr, "struct Line", {{"payload", kOptional}, {"other", kOptional}});
  Value payload, other = 5;
  r.take(0, payload);
  r.take(1, other);
  ASSERT_TRUE(r.finish());
  EXPECT_EQ(write_compact(payload), R"({"big":[1,2,3]})");
  EXPECT_TRUE(other.is_null());
}

}  // namespace
}  // namespace tallowfen::json

// The pairing record's reading forms and writers, and the JSON answers of the credential commands.
#include "credentials/stored_credentials.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tallowfen {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Builds the record by aggregate initialization in member order: key, base, org id, org name,
// stored-at. The array-form cases below list their five values in this same order.
StoredCredentials record(std::string key, std::optional<std::string> base, std::string org,
                         std::optional<std::string> name, std::string at) {
  return {std::move(key), std::move(base), std::move(org), std::move(name), std::move(at)};
}

// kFull sets every field. kRequiredOnly leaves both optionals empty, which is what a text reads to
// whether apiBase and orgName are missing or null.
const StoredCredentials kFull = record("k", "b", "o", "n", "t");
const StoredCredentials kRequiredOnly = record("k", std::nullopt, "o", std::nullopt, "t");

// With error left as "", the StartsWith check always passes, so such a case (the byte order mark)
// checks only that reading fails and that the error names a line.
struct ReadCase {
  const char* name;
  const char* text;
  std::optional<StoredCredentials> expected;
  const char* error = "";  // how the error text starts when `expected` is empty
};

// Makes gtest print just the case name for a failing parameter instead of the whole struct.
void PrintTo(const ReadCase& c, std::ostream* out) {
  *out << c.name;
}

class ReadFromText : public ::testing::TestWithParam<ReadCase> {};

// ASSERT_TRUE stops the test before the result is dereferenced, and it streams the error text when
// a good record is refused. A refused text must fail with an error that starts with the case's
// text and names a position.
TEST_P(ReadFromText, ReadsOrRejectsWithTheKindOfError) {
  const ReadCase& c = GetParam();
  auto read = parse_stored_credentials(c.text);
  if (c.expected) {
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, *c.expected);
  } else {
    ASSERT_FALSE(read);
    EXPECT_THAT(read.error(), StartsWith(c.error));
    EXPECT_THAT(read.error(), HasSubstr(" at line "));  // text errors say where reading stopped
  }
}

// The name generator turns each case name into the test name, so names must be unique identifiers.
// Missing fields are reported in declaration order: {"apiKey":"k"} names orgId, not storedAt. A
// repeated unknown key is skipped, but a repeated apiKey is refused. The array form must have
// exactly five elements, and a null in a required position is a type error there too.
INSTANTIATE_TEST_SUITE_P(
    StoredCredentials, ReadFromText,
    ::testing::Values(
        ReadCase{"all_five_keys",
                 R"({"apiKey":"k","apiBase":"b","orgId":"o","orgName":"n","storedAt":"t"})", kFull},
        ReadCase{"keys_in_any_order",
                 R"({"storedAt":"t","orgName":"n","orgId":"o","apiBase":"b","apiKey":"k"})", kFull},
        ReadCase{"optional_keys_missing", R"({"apiKey":"k","orgId":"o","storedAt":"t"})",
                 kRequiredOnly},
        ReadCase{"optional_keys_null",
                 R"({"apiKey":"k","apiBase":null,"orgId":"o","orgName":null,"storedAt":"t"})",
                 kRequiredOnly},
        ReadCase{
            "unknown_keys_of_any_type_skipped",
            R"({"v2":{"deep":[1,{"x":null}]},"apiKey":"k","orgId":"o","n":-5e3,"storedAt":"t"})",
            kRequiredOnly},
        ReadCase{"unknown_key_repeated", R"({"x":1,"x":2,"apiKey":"k","orgId":"o","storedAt":"t"})",
                 kRequiredOnly},
        ReadCase{"empty_texts_everywhere",
                 R"({"apiKey":"","apiBase":"","orgId":"","orgName":"","storedAt":""})",
                 record("", "", "", "", "")},
        ReadCase{"white_space_around",
                 " \t\r\n{\"apiKey\":\"k\",\"orgId\":\"o\",\"storedAt\":\"t\"}\n ", kRequiredOnly},
        ReadCase{"array_of_five_with_nulls", R"(["k",null,"o",null,"t"])", kRequiredOnly},
        ReadCase{"array_of_five", R"(["k","b","o","n","t"])", kFull},
        ReadCase{"duplicate_api_key", R"({"apiKey":"k1","apiKey":"k2","orgId":"o","storedAt":"t"})",
                 std::nullopt, "duplicate field `apiKey`"},
        ReadCase{"key_names_are_case_sensitive", R"({"ApiKey":"k","orgId":"o","storedAt":"t"})",
                 std::nullopt, "missing field `apiKey`"},
        ReadCase{"first_missing_in_field_order", R"({"apiKey":"k"})", std::nullopt,
                 "missing field `orgId`"},
        ReadCase{"required_null_is_the_wrong_type", R"({"apiKey":null,"orgId":"o","storedAt":"t"})",
                 std::nullopt, "invalid type: null, expected a string"},
        ReadCase{"required_null_in_the_array_form", R"([null,null,"o",null,"t"])", std::nullopt,
                 "invalid type: null, expected a string"},
        ReadCase{"array_of_four", R"(["k",null,"o",null])", std::nullopt,
                 "invalid length 4, expected struct StoredCredentials with 5 elements"},
        ReadCase{"array_of_six", R"(["k",null,"o",null,"t","x"])", std::nullopt,
                 "invalid length 6"},
        ReadCase{"number", "42", std::nullopt,
                 "invalid type: integer, expected struct StoredCredentials"},
        ReadCase{"string", R"("k")", std::nullopt,
                 "invalid type: string, expected struct StoredCredentials"},
        ReadCase{"optional_of_another_type",
                 R"({"apiKey":"k","apiBase":5,"orgId":"o","storedAt":"t"})", std::nullopt,
                 "invalid type: integer, expected a string"},
        ReadCase{"trailing_characters", R"({"apiKey":"k","orgId":"o","storedAt":"t"} x)",
                 std::nullopt, "trailing characters"},
        ReadCase{"byte_order_mark",
                 "\xEF\xBB\xBF{\"apiKey\":\"k\",\"orgId\":\"o\",\"storedAt\":\"t\"}", std::nullopt,
                 ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The command argument arrives parsed: one value per key, and no position to report.
TEST(StoredCredentialsFromValue, ReadsTheParsedArgumentWithTheSameRules) {
  // Errors are compared in full here, unlike the text test, because a parsed value carries no
  // position.
  struct Case {
    const char* text;
    std::optional<StoredCredentials> expected;
    const char* error;
  };
  // The first case has two apiKey values and reads as kRequiredOnly, so the record gets "k", the
  // later one, and no duplicate error. The six-element array gets a different error from the text
  // reader's: "expected fewer elements in array".
  const Case cases[] = {
      {R"({"apiKey":"first","apiKey":"k","orgId":"o","storedAt":"t","extra":[]})", kRequiredOnly,
       ""},
      {R"(["k",null,"o",null,"t"])", kRequiredOnly, ""},
      {R"(["k",null,"o",null])", std::nullopt,
       "invalid length 4, expected struct StoredCredentials with 5 elements"},
      {R"(["k",null,"o",null,"t",null])", std::nullopt,
       "invalid length 6, expected fewer elements in array"},
      {"true", std::nullopt, "invalid type: boolean, expected struct StoredCredentials"},
      {R"({"apiKey":"k","orgId":"o"})", std::nullopt, "missing field `storedAt`"},
      {R"({"apiKey":"k","orgId":"o","orgName":{},"storedAt":"t"})", std::nullopt,
       "invalid type: map, expected a string"},
      // A required field given as null is of the wrong type, in either form.
      {R"({"apiKey":"k","orgId":null,"storedAt":"t"})", std::nullopt,
       "invalid type: null, expected a string"},
      {R"(["k",null,"o",null,null])", std::nullopt, "invalid type: null, expected a string"},
  };
  // SCOPED_TRACE labels any failure with its input. json::parse must succeed first, so only
  // stored_credentials_from_value decides the outcome.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto value = json::parse(c.text);
    ASSERT_TRUE(value) << value.error();
    auto read = stored_credentials_from_value(*value);
    if (c.expected) {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(*read, *c.expected);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), c.error);
    }
  }
}

// Keys come out in declaration order, and an absent optional is left out, not written as null. The
// third record shows that each optional is dropped on its own. The pretty form uses two-space
// indent and ": ", and it has no final newline.
TEST(StoredCredentialsWriters, KeysInDeclaredOrderAndAbsentOptionalsLeftOut) {
  EXPECT_EQ(*write_compact(kFull),
            R"({"apiKey":"k","apiBase":"b","orgId":"o","orgName":"n","storedAt":"t"})");
  EXPECT_EQ(*write_compact(kRequiredOnly), R"({"apiKey":"k","orgId":"o","storedAt":"t"})");
  EXPECT_EQ(*write_compact(record("k", std::nullopt, "o", "n", "t")),
            R"({"apiKey":"k","orgId":"o","orgName":"n","storedAt":"t"})");
  EXPECT_EQ(*write_pretty(kFull),
            "{\n  \"apiKey\": \"k\",\n  \"apiBase\": \"b\",\n  \"orgId\": \"o\",\n"
            "  \"orgName\": \"n\",\n  \"storedAt\": \"t\"\n}");
  EXPECT_EQ(*write_pretty(kRequiredOnly),
            "{\n  \"apiKey\": \"k\",\n  \"orgId\": \"o\",\n  \"storedAt\": \"t\"\n}");
}

// An unknown nested key and a null optional are read without error, but write_compact emits only
// the known fields that are set, so a read and write drop both.
TEST(StoredCredentialsWriters, UnknownKeysAndNullsAreGoneAfterTheNextWrite) {
  auto read = parse_stored_credentials(
      R"({"storedAt":"t","added":{"by":"another build"},"orgName":null,"orgId":"o","apiKey":"k"})");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*write_compact(*read), R"({"apiKey":"k","orgId":"o","storedAt":"t"})");
}

TEST(StoredCredentialsWriters, EscapeOnlyQuotesBackslashesAndControls) {
  auto written = write_compact(
      record("a\"b\\c\n\t\b\f\r\x01\x1f/é\x7f", std::nullopt, "o", std::nullopt, "t"));
  EXPECT_EQ(*written,
            "{\"apiKey\":\"a\\\"b\\\\c\\n\\t\\b\\f\\r\\u0001\\u001f/é\x7f\","
            "\"orgId\":\"o\",\"storedAt\":\"t\"}");
}

// Each record must read back equal after either writer. The records include quotes, backslashes,
// CR LF, two-, three- and four-byte characters, control bytes, empty strings in both optionals,
// and the required-only form.
TEST(StoredCredentialsWriters, ValuesSurviveBothWritersAndARead) {
  const StoredCredentials records[] = {
      record("key \"quoted\"", "https://example.test/a\\b", "line\nfeed\r\n",
             "Café Ωmega 日本 🙂", "2025-01-02T03:04:05.678Z"),
      record("\x01\x1f\t", std::nullopt, "", "", "\\\""),
      kRequiredOnly,
  };
  for (const auto& original : records) {
    // The writers are taken as function pointers. Both return a result whose error is streamed if
    // writing fails.
    for (auto writer : {&write_compact, &write_pretty}) {
      auto text = (*writer)(original);
      ASSERT_TRUE(text) << text.error();
      auto read = parse_stored_credentials(*text);
      ASSERT_TRUE(read) << read.error() << " reading " << *text;
      EXPECT_EQ(*read, original) << *text;
    }
  }
}

// 0xC3 begins a two-byte character but '(' is no continuation byte, so writing fails. The error
// names orgName and carries none of the field's bytes.
TEST(StoredCredentialsWriters, AFieldThatIsNotUtf8IsNamedButNotQuoted) {
  auto written = write_pretty(record("k", std::nullopt, "o", "sk-\xC3(", "t"));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "field `orgName` is not valid UTF-8");
}

// An empty load result writes both keys as null instead of leaving them out. Locations are written
// as "secure" or "fallback". The nested record follows the record writer's rules, dropping absent
// optionals.
TEST(CredentialCommandAnswers, CompactJsonOfTheLoadAndSaveResults) {
  EXPECT_EQ(write_compact(LoadCredentialsResult{}), R"({"credentials":null,"source":null})");
  EXPECT_EQ(write_compact(LoadCredentialsResult{kRequiredOnly, CredentialLocation::kFallback}),
            R"({"credentials":{"apiKey":"k","orgId":"o","storedAt":"t"},"source":"fallback"})");
  EXPECT_EQ(write_compact(LoadCredentialsResult{kFull, CredentialLocation::kSecure}),
            R"({"credentials":{"apiKey":"k","apiBase":"b","orgId":"o","orgName":"n",)"
            R"("storedAt":"t"},"source":"secure"})");
  EXPECT_EQ(write_compact(SaveCredentialsResult{CredentialLocation::kSecure}),
            R"({"location":"secure"})");
  EXPECT_EQ(write_compact(SaveCredentialsResult{CredentialLocation::kFallback}),
            R"({"location":"fallback"})");
}

}  // namespace
}  // namespace tallowfen

/*
 * Tests the Codex catalog: finding the home folder, reading `sessions/index/catalog.jsonl` line by
 * line, and the filtering and newest-first ordering built on it. Each fixture test writes catalog
 * bytes under a temporary home through CodexFixture. It then reads them back with read_catalog or
 * read_newest_cli_sessions and compares session ids in order. A line that does not read is passed
 * over, not treated as an error. The last test checks that the newest-sessions pass gives the same
 * front slice as reading, filtering and sorting the whole catalog.
 */
#include "codex/catalog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "codex_fixture.h"

namespace tallowfen {
namespace {

using testing::catalog_line;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Keeps entry order, so comparisons check order as well as which sessions are present.
std::vector<std::string> ids(const std::vector<CatalogEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) out.push_back(entry.session_id);
  return out;
}

class CatalogTest : public testing::CodexFixture {};

TEST_F(CatalogTest, HomePrefersDotCodeAndNeedsACatalog) {
  // Before any catalog is written, no home qualifies.
  EXPECT_EQ(find_codex_home(), std::nullopt);

  write_catalog({}, ".codex");
  EXPECT_EQ(find_codex_home(), codex_home(".codex"));

  // .code without a catalog does not count.
  std::filesystem::create_directories(codex_home(".code") / "sessions");
  EXPECT_EQ(find_codex_home(), codex_home(".codex"));

  write_catalog({}, ".code");
  EXPECT_EQ(find_codex_home(), codex_home(".code"));
}

TEST_F(CatalogTest, CatalogThatIsAFolderIsFoundButCannotBeRead) {
  // A directory sits at the catalog's path: find_codex_home still accepts the home, and only
  // read_catalog fails, with the operating system's error text.
  std::filesystem::create_directories(codex_home() / "sessions" / "index" / "catalog.jsonl");
  ASSERT_EQ(find_codex_home(), codex_home());
  auto entries = read_catalog(codex_home());
  ASSERT_FALSE(entries);
  EXPECT_EQ(entries.error(), "Failed to read catalog: Is a directory (os error 21)");
}

TEST_F(CatalogTest, MissingEmptyAndBlankCatalogsGiveNoEntries) {
  auto missing = read_catalog(codex_home());
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());

  // Each string holds only line breaks and white space, including a tab, a CR and a multi-byte
  // UTF-8 space; such lines give no entry rather than an error.
  for (std::string_view bytes : {"", "\n\n", "  \t\r\n\xE3\x80\x80\n", "\r\n \r\n"}) {
    write_catalog_bytes(bytes);
    auto entries = read_catalog(codex_home());
    ASSERT_TRUE(entries) << entries.error();
    EXPECT_TRUE(entries->empty());
  }
}

// A line with bytes that are not UTF-8 is passed over like any line that does not read; the
// lines around it still count.
TEST_F(CatalogTest, LineThatIsNotUtf8IsPassedOver) {
  // Only a and c read. The lone 0xFF line, the b line with a bad byte inside a string, and the d
  // line cut in the middle of a multi-byte sequence are all skipped.
  write_catalog_bytes(catalog_line("a", "a.jsonl", "1") + "\n\xFF\n" +
                      R"({"session_id":"b)"
                      "\xC3("  // bad bytes inside a string
                      R"(","rollout_path":"b.jsonl","created_at":"2","session_source":"cli"})"
                      "\n" +
                      catalog_line("c", "c.jsonl", "3") + "\n" +
                      catalog_line("d", "d.jsonl", "4").substr(0, 20) + "\xE2\x82");  // cut
  auto entries = read_catalog(codex_home());
  ASSERT_TRUE(entries) << entries.error();
  EXPECT_THAT(ids(*entries), ElementsAre("a", "c"));
  // Newest first by created_at, "3" before "1", so c comes ahead of a.
  auto newest = read_newest_cli_sessions(codex_home(), 20);
  ASSERT_TRUE(newest) << newest.error();
  EXPECT_THAT(ids(*newest), ElementsAre("c", "a"));
}

TEST_F(CatalogTest, LinesAreReadByTheStrictRecordRules) {
  const std::string good = catalog_line("good", "r/good.jsonl", "2025-01-01");
  write_catalog_bytes(
      "\xEF\xBB\xBF" + catalog_line("bom", "x", "1") + "\n" +         // BOM: not white space
      good + "\r\n" +                                                 // CRLF as LF
      catalog_line("extra", "x", "1", R"("unknown":[1,2])") + "\n" +  // extra keys ignored
      R"({"session_id":"dup","session_id":"dup","rollout_path":"x","created_at":"1"})"
      "\n"
      R"({"session_id":"nocreated","rollout_path":"x"})"
      "\n" +
      catalog_line("nulllast", "x", "1", R"("last_event_at":null)") + "\n" +
      catalog_line("deletedtext", "x", "1", R"("deleted":"true")") + "\n" +
      R"({"session_id":"trailing","rollout_path":"x","created_at":"1"} x)"
      "\n"
      R"(["array","a.jsonl","3",null,null,null,"cli",false])"
      "\n" +
      catalog_line("last", "x", "1") + "\r");  // final line: no LF, trailing CR
  auto entries = read_catalog(codex_home());
  ASSERT_TRUE(entries) << entries.error();
  // Rejected lines: bom (the BOM comes before the JSON), dup (a repeated key), nocreated (no
  // created_at), deletedtext (a string where a boolean is needed) and trailing (text after the
  // object). The array form is accepted, with its fields taken by position.
  EXPECT_THAT(ids(*entries), ElementsAre("good", "extra", "nulllast", "array", "last"));
  const CatalogEntry& first = (*entries)[0];
  EXPECT_EQ(first.rollout_path, "r/good.jsonl");
  EXPECT_EQ(first.created_at, "2025-01-01");
  EXPECT_EQ(first.session_source, "cli");
  // An explicit null reads the same as a missing key.
  EXPECT_EQ((*entries)[2].last_event_at, std::nullopt);
}

TEST_F(CatalogTest, ParsedEntryHoldsEveryField) {
  auto entry = parse_catalog_entry(
      R"({"session_id":"s","rollout_path":"p","created_at":"c","last_event_at":"l",)"
      R"("cwd_real":"/w","git_branch":"main","session_source":"cli","deleted":false})");
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_EQ(entry->last_event_at, "l");
  EXPECT_EQ(entry->cwd_real, "/w");
  EXPECT_EQ(entry->git_branch, "main");
  EXPECT_EQ(entry->deleted, false);
  auto wrong = parse_catalog_entry(R"({"session_id":"s","rollout_path":7,"created_at":"c"})");
  ASSERT_FALSE(wrong);
  // One field of the wrong JSON type fails the whole entry, with the parser's type message.
  EXPECT_THAT(wrong.error(), StartsWith("invalid type: integer, expected a string"));
}

TEST(RetainCliSessions, KeepsOnlyUndeletedCommandLineSessions) {
  struct Case {
    std::optional<std::string> source;
    std::optional<bool> deleted;
    bool kept;
  };
  // Only the exact, case-sensitive "cli" source is kept, and only when deleted is absent or false.
  // Padded, upper-case, empty, missing or other sources are dropped.
  const Case cases[] = {
      {"cli", std::nullopt, true},  {"cli", false, true},     {"cli", true, false},
      {"CLI", std::nullopt, false}, {"cli ", false, false},   {" cli", false, false},
      {std::nullopt, false, false}, {"vscode", false, false}, {"", false, false},
  };
  std::vector<CatalogEntry> entries;
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    CatalogEntry entry;
    entry.session_id = std::to_string(i);
    entry.session_source = cases[i].source;
    entry.deleted = cases[i].deleted;
    entries.push_back(entry);
    if (cases[i].kept) expected.push_back(entry.session_id);
  }
  // Kept entries keep their input order, which `expected` mirrors.
  retain_cli_sessions(entries);
  EXPECT_EQ(ids(entries), expected);
}

TEST(SortCatalogNewestFirst, ComparesKeysAsBytesStablyAndDescending) {
  auto entry = [](std::string id, std::string created, std::optional<std::string> last) {
    CatalogEntry e;
    e.session_id = std::move(id);
    e.created_at = std::move(created);
    e.last_event_at = std::move(last);
    return e;
  };
  // The key is last_event_at when present, even if empty, otherwise created_at. Keys compare as
  // bytes, descending. Example: tie-1 (created "2024-06-01") and tie-2 (last "2024-06-01") are
  // equal and stay in input order. "2025-01-01T10:00:00Z" sorts above its prefix "2025-01-01". The
  // byte 0xC3 sorts above '2'.
  std::vector<CatalogEntry> entries = {
      entry("empty-last", "2025-12-31", ""),           // "" sorts after every non-empty key
      entry("date-only", "2025-01-01", std::nullopt),  // a prefix sorts after the longer key
      entry("date-time", "2020", "2025-01-01T10:00:00Z"),
      entry("tie-1", "2024-06-01", std::nullopt),
      entry("offset", "2024-06-01T00:00:00+05:00", std::nullopt),  // text, not instants
      entry("tie-2", "1999", "2024-06-01"),
      entry("non-ascii", "\xC3\xA9", std::nullopt),  // bytes above 0x7F sort high
  };
  sort_catalog_newest_first(entries);
  EXPECT_THAT(ids(entries), ElementsAre("non-ascii", "date-time", "date-only", "offset", "tie-1",
                                        "tie-2", "empty-last"));
}

// The pass keeps only the newest command-line sessions as it reads: the same entries, in the same
// order, as reading, filtering and sorting the whole catalog.
TEST_F(CatalogTest, NewestSessionsAreTheFrontOfTheFilteredAndSortedCatalog) {
  std::vector<std::string> lines;
  for (int i = 0; i < 40; ++i) {
    // Keys repeat every seven lines (ties keep catalog order); some lines are no session of
    // ours, one does not read at all.
    const std::string time = "2025-01-0" + std::to_string(1 + (i * 3) % 7);
    std::string extra;
    // A later match overwrites `extra`. At i=0, which 5, 11 and 13 all divide, only last_event_at
    // remains, so s0 is kept and has the newest key.
    if (i % 5 == 0) extra = R"("deleted":true)";
    if (i % 11 == 0) extra = R"("session_source":"vscode")";
    if (i % 13 == 0) extra = R"("last_event_at":"2025-01-09")";
    lines.push_back(catalog_line("s" + std::to_string(i), "r.jsonl", time, extra));
  }
  // An unterminated object, passed over while the other lines still count.
  lines.push_back(R"({"session_id":"broken")");
  write_catalog(lines);

  auto all = read_catalog(codex_home());
  ASSERT_TRUE(all) << all.error();
  retain_cli_sessions(*all);
  sort_catalog_newest_first(*all);
  // The counts run from zero past the number of kept entries. At 100 the result is the whole
  // filtered list, and std::min keeps the front slice in bounds.
  for (std::size_t count : {0u, 1u, 3u, 20u, 100u}) {
    auto newest = read_newest_cli_sessions(codex_home(), count);
    ASSERT_TRUE(newest) << newest.error();
    const std::vector<CatalogEntry> front(all->begin(),
                                          all->begin() + std::min(count, all->size()));
    EXPECT_EQ(ids(*newest), ids(front)) << count;
  }
}

}  // namespace
}  // namespace tallowfen

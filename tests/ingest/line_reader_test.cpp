#include "ingest/line_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace tallowfen {
namespace {

using ::testing::ElementsAreArray;
using testing::TempDir;
using testing::write_bytes;

struct SeenLine {
  std::string bytes;
  bool ends_with_newline;
  bool valid_utf8;
  bool operator==(const SeenLine&) const = default;
};

void PrintTo(const SeenLine& line, std::ostream* out) {
  *out << ::testing::PrintToString(line.bytes) << (line.ends_with_newline ? " LF" : " open")
       << (line.valid_utf8 ? "" : " invalid");
}

// With `release`, every line is released once copied, as the log reading does.
std::vector<SeenLine> read_all(LineReader& reader, bool release = false) {
  std::vector<SeenLine> lines;
  for (;;) {
    auto line = reader.next();
    EXPECT_TRUE(line.ok()) << line.error();
    if (!line.ok() || !line->has_value()) return lines;
    const Line& l = **line;
    EXPECT_EQ(l.length(), l.bytes.size());
    lines.push_back({std::string(l.bytes), l.ends_with_newline, l.valid_utf8()});
    if (release) reader.release_line();
  }
}

ReadOnlyFile open_file(const std::filesystem::path& path) {
  auto file = ReadOnlyFile::open(path);
  EXPECT_TRUE(file.ok()) << file.error();
  return std::move(file).value();
}

struct Case {
  const char* name;
  std::string bytes;
  std::vector<SeenLine> lines;
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

const Case kCases[] = {
    {"Empty", "", {}},
    {"LineFeeds", "a\nbb\n", {{"a\n", true, true}, {"bb\n", true, true}}},
    {"CrLf", "a\r\nb\r\n", {{"a\r\n", true, true}, {"b\r\n", true, true}}},
    {"BlankLines", "\n\r\n\n", {{"\n", true, true}, {"\r\n", true, true}, {"\n", true, true}}},
    {"NoFinalLineFeed", "{}\n{\"a\":1}", {{"{}\n", true, true}, {"{\"a\":1}", false, true}}},
    {"LoneCarriageReturnAtTheEnd", "x\r", {{"x\r", false, true}}},
    {"FinalLineCutInsideACharacter",
     "{}\n{\"t\":\"caf\xC3",
     {{"{}\n", true, true}, {"{\"t\":\"caf\xC3", false, false}}},
    {"InvalidUtf8InACompleteLine",
     "ok\nbad \xFF byte\n\xE2\x82\xAC\n",
     {{"ok\n", true, true}, {"bad \xFF byte\n", true, false}, {"\xE2\x82\xAC\n", true, true}}},
};

class LineReaderCases : public ::testing::TestWithParam<std::tuple<Case, std::size_t>> {};

// Every case is read with a buffer of one byte, a few bytes and the default, so that lines and
// characters straddle reads and buffer growth, and once more releasing every line (which shrinks
// a grown buffer, keeping the bytes read after the line).
TEST_P(LineReaderCases, GivesEveryLineWithItsEnding) {
  const auto& [c, capacity] = GetParam();
  TempDir dir;
  write_bytes(dir / "log.jsonl", c.bytes);
  for (bool release : {false, true}) {
    ReadOnlyFile file = open_file(dir / "log.jsonl");
    LineReader reader(file, capacity);
    EXPECT_THAT(read_all(reader, release), ElementsAreArray(c.lines)) << release;
    auto after = reader.next();
    ASSERT_TRUE(after.ok());
    EXPECT_FALSE(after->has_value()) << "the end stays the end";
  }
}

INSTANTIATE_TEST_SUITE_P(All, LineReaderCases,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(1, 3, 8 * READ_BUFFER_SIZE)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::to_string(std::get<1>(info.param));
                         });

TEST(LineReader, ContentDropsTheLineEndOnly) {
  const struct {
    Line line;
    std::string_view content;
  } cases[] = {
      {{"abc\r\n", true}, "abc"}, {{"abc\n", true}, "abc"},   {{"\r\n", true}, ""},
      {{"\n", true}, ""},         {{"a\r\r\n", true}, "a\r"}, {{"abc\r", false}, "abc\r"},
      {{"abc", false}, "abc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.line.content(), c.content) << ::testing::PrintToString(c.line.bytes);
  }
}

TEST(LineReader, LinesMuchLongerThanTheBuffer) {
  TempDir dir;
  std::string long_line(6 * 1024 * 1024, 'x');
  long_line += "\xC3\xA9\n";  // a character at the very end
  const std::string bytes = "short\n" + long_line + std::string(100000, 'y') + "\nend";
  write_bytes(dir / "log.jsonl", bytes);
  for (bool release : {false, true}) {
    ReadOnlyFile file = open_file(dir / "log.jsonl");
    LineReader reader(file);

    auto lines = read_all(reader, release);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].bytes, "short\n");
    EXPECT_TRUE(lines[1] == (SeenLine{long_line, true, true}));
    EXPECT_EQ(lines[2].bytes, std::string(100000, 'y') + "\n");
    EXPECT_EQ(lines[3].bytes, "end");
    std::size_t total = 0;
    for (const auto& l : lines) total += l.bytes.size();
    EXPECT_EQ(total, bytes.size()) << "lengths add up to the file, so positions stay exact";
  }
}

TEST(LineReader, StartsAtTheFilesReadPosition) {
  TempDir dir;
  write_bytes(dir / "log.jsonl", "first\nsecond\nthird\n");
  ReadOnlyFile file = open_file(dir / "log.jsonl");
  ASSERT_TRUE(file.seek(6).ok());
  LineReader reader(file);
  EXPECT_THAT(read_all(reader), ElementsAreArray(std::vector<SeenLine>{{"second\n", true, true},
                                                                       {"third\n", true, true}}));
}

// A writer may finish the last line while it is being read. The reader must not then give the
// rest of that line as a line of its own: a caller that left the unfinished line uncounted
// would count the rest and land its position inside the line.
TEST(LineReader, AnUnfinishedLastLineEndsTheReadingEvenWhenTheFileGrows) {
  TempDir dir;
  write_bytes(dir / "log.jsonl", "{}\n{\"half\":");
  ReadOnlyFile file = open_file(dir / "log.jsonl");
  LineReader reader(file, 4);
  ASSERT_EQ(reader.next().value()->bytes, "{}\n");
  auto unfinished = reader.next();
  ASSERT_TRUE(unfinished.ok() && unfinished->has_value());
  EXPECT_FALSE((*unfinished)->ends_with_newline);

  std::ofstream(dir / "log.jsonl", std::ios::app) << "1}\n{}\n";
  auto after = reader.next();
  ASSERT_TRUE(after.ok());
  EXPECT_FALSE(after->has_value());
}

struct Seen {
  std::string bytes;
  std::uint64_t length;
  bool ends_with_newline;
  bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& seen, std::ostream* out) {
  *out << ::testing::PrintToString(seen.bytes) << " " << seen.length
       << (seen.ends_with_newline ? " LF" : " open");
}

// A line longer than the reader keeps is read through and given as its length alone, whatever
// the read size; the lines around it are untouched and every length adds up to the file.
TEST(LineReader, PassesOverLinesLongerThanItKeeps) {
  TempDir dir;
  // Lines of 16 bytes are kept; one of 17 is not.
  const std::string bytes = "short\n" + std::string(40, 'x') + "\n" + std::string(15, 'y') + "\n" +
                            std::string(16, 'w') + "\nnext\n" + std::string(30, 'z');
  write_bytes(dir / "log.jsonl", bytes);
  for (std::size_t read_size : {1, 3, 64}) {
    ReadOnlyFile file = open_file(dir / "log.jsonl");
    LineReader reader(file, read_size, /*max_line=*/16);
    std::vector<Seen> seen;
    for (;;) {
      auto line = reader.next();
      ASSERT_TRUE(line.ok()) << line.error();
      if (!*line) break;
      EXPECT_EQ((*line)->oversized(), (*line)->bytes.empty());
      seen.push_back({std::string((*line)->bytes), (*line)->length(), (*line)->ends_with_newline});
      reader.release_line();
    }
    EXPECT_EQ(seen, (std::vector<Seen>{{"short\n", 6, true},
                                       {"", 41, true},
                                       {std::string(15, 'y') + "\n", 16, true},
                                       {"", 17, true},
                                       {"next\n", 5, true},
                                       {"", 30, false}}))
        << "read size " << read_size;
    auto after = reader.next();
    ASSERT_TRUE(after.ok());
    EXPECT_FALSE(after->has_value());
  }
}

}  // namespace
}  // namespace tallowfen

#include "claude/header.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/temp_dir.h"

namespace tallowfen {
namespace {
using testing::TempDir;
using testing::write_bytes;

constexpr std::int64_t kNow = 1735787045123;  // 2025-01-02T03:04:05.123Z
constexpr const char* kNowText = "2025-01-02T03:04:05.123Z";

class ClaudeHeader : public ::testing::Test {
 protected:
  TempDir dir_;
  std::optional<ClaudeTranscriptHeader> read(std::string_view bytes) {
    write_bytes(dir_ / "t.jsonl", bytes);
    return read_path(dir_ / "t.jsonl");
  }
  // Every read here succeeds; only memory running out fails one.
  static std::optional<ClaudeTranscriptHeader> read_path(const std::filesystem::path& path) {
    auto read = read_claude_transcript_header(path, [] { return kNow; });
    EXPECT_TRUE(read) << read.error();
    return read ? *read : std::nullopt;
  }
  static std::string repeat(std::string_view line, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += line;
    return out;
  }
};

TEST_F(ClaudeHeader, FirstLineWithEverything) {
  auto header = read(
      R"({"sessionId":"s1","timestamp":" 2025-05-05T00:00:00Z ","version":"1.2","cwd":" /w ","gitBranch":"main"})"
      "\nnot json\n");
  ASSERT_TRUE(header);
  EXPECT_EQ(header->session_id, "s1");
  EXPECT_EQ(header->timestamp, "2025-05-05T00:00:00Z");
  EXPECT_EQ(header->version, "1.2");
  EXPECT_EQ(header->cwd, " /w ");
  EXPECT_EQ(header->git_branch, "main");
}

TEST_F(ClaudeHeader, FieldsComeFromTheirFirstUsableLine) {
  auto header = read(
      "\n"
      R"({"sessionId":7,"timestamp":1.5,"version":null})"
      "\r\n"
      "   \r\n"
      R"(["sessionId","not an object"])"
      "\n"
      R"({"sessionId":"","timestamp":1,"gitBranch":" "})"
      "\n"
      R"({"sessionId":"later","version":"2.0","gitBranch":"dev","cwd":"/w"})"
      "\n");
  ASSERT_TRUE(header);
  EXPECT_EQ(header->session_id, "");
  EXPECT_EQ(header->timestamp, "1970-01-01T00:00:01.000Z");
  EXPECT_EQ(header->version, "2.0");
  EXPECT_EQ(header->cwd, "/w");
  EXPECT_EQ(header->git_branch, "dev");
}

TEST_F(ClaudeHeader, DefaultsForTimeAndVersion) {
  auto header = read(R"({"sessionId":"s"})");  // no line end needed
  ASSERT_TRUE(header);
  EXPECT_EQ(header->timestamp, kNowText);
  EXPECT_EQ(header->version, "unknown");
  EXPECT_EQ(header->cwd, std::nullopt);
  EXPECT_EQ(header->git_branch, std::nullopt);
}

TEST_F(ClaudeHeader, RealClockWhenNoneIsGiven) {
  write_bytes(dir_ / "t.jsonl", R"({"sessionId":"s"})");
  auto header = read_claude_transcript_header(dir_ / "t.jsonl");
  ASSERT_TRUE(header && *header);
  EXPECT_TRUE(std::regex_match((*header)->timestamp,
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
}

TEST_F(ClaudeHeader, StopsOnceTheFourStoppingFieldsAreKnown) {
  const std::string complete =
      R"({"sessionId":"s","timestamp":"t","version":"v","cwd":"/w","gitBranch":"  "})"
      "\n";
  auto header = read(complete + R"({"gitBranch":"dev"})"
                                "\nnot json\n");
  ASSERT_TRUE(header);
  EXPECT_EQ(header->git_branch, std::nullopt);
}

// A write cut short or a byte-order mark costs its own line only; the facts come from the lines
// that parse.
TEST_F(ClaudeHeader, LineThatIsNotJsonCostsOnlyItself) {
  const std::string good =
      R"({"sessionId":"s","timestamp":"2025-05-05T00:00:00Z","version":"1.2","cwd":"/w"})"
      "\n";
  const std::string cut = R"({"sessionId":"cut","timestamp":"2024-)"
                          "\n";
  const std::string bom = "\xEF\xBB\xBF" + good;
  for (const std::string& bytes : {cut + good, bom + good, "garbage\n" + good,
                                   cut + "\r\n" + bom + good, good + "{\"broken\"\n"}) {
    auto header = read(bytes);
    ASSERT_TRUE(header) << bytes;
    EXPECT_EQ(header->session_id, "s") << bytes;
    EXPECT_EQ(header->timestamp, "2025-05-05T00:00:00Z") << bytes;
    EXPECT_EQ(header->version, "1.2") << bytes;
    EXPECT_EQ(header->cwd, "/w") << bytes;
  }
  // A line that does not parse still counts toward the fifty.
  EXPECT_TRUE(read(repeat(cut, 49) + good));
  EXPECT_FALSE(read(repeat(cut, 50) + good));
  // Lines that do not parse give nothing, not even a session id.
  EXPECT_FALSE(read(bom + cut));
}

TEST_F(ClaudeHeader, InvalidUtf8LineIsPassedOver) {
  auto header = read(
      "{\"x\":\"\xFF\"}\n"
      R"({"sessionId":"s"})"
      "\n");
  ASSERT_TRUE(header);
  EXPECT_EQ(header->session_id, "s");
}

TEST_F(ClaudeHeader, NoHeaderWithoutSessionIdInFiftyLines) {
  EXPECT_FALSE(read(""));
  EXPECT_FALSE(read(repeat("  \n", 50) + R"({"sessionId":"s"})"
                                         "\n"));
  EXPECT_FALSE(read(repeat("{}\n", 50) + R"({"sessionId":"s"})"
                                         "\n"));
  auto header = read(repeat("{}\n", 49) + R"({"sessionId":"s"})"
                                          "\n");
  ASSERT_TRUE(header);
  EXPECT_EQ(header->session_id, "s");
  EXPECT_FALSE(read_path(dir_ / "missing.jsonl"));
}

TEST_F(ClaudeHeader, CrLfGivesTheSameHeaderAsLf) {
  const std::string lines[] = {R"({"sessionId":"s","gitBranch":"b"})",
                               R"({"timestamp":5,"version":"v"})", R"({"cwd":"/w"})"};
  auto lf = read(lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n");
  auto crlf = read(lines[0] + "\r\n" + lines[1] + "\r\n" + lines[2] + "\r\n");
  ASSERT_TRUE(lf && crlf);
  EXPECT_EQ(crlf->session_id, lf->session_id);
  EXPECT_EQ(crlf->timestamp, "1970-01-01T00:00:05.000Z");
  EXPECT_EQ(crlf->timestamp, lf->timestamp);
  EXPECT_EQ(crlf->version, lf->version);
  EXPECT_EQ(crlf->cwd, lf->cwd);
  EXPECT_EQ(crlf->git_branch, lf->git_branch);
}

}  // namespace
}  // namespace tallowfen

#include "codex/rollout_ingest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "ingest/line_reader.h"
#include "standin_fixture.h"

namespace tallowfen {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::message_line;
using testing::message_lines;
using testing::texts;

class IngestRolloutFileTest : public testing::CodexServerFixture {
 protected:
  // The server's count of the events accepted.
  Result<std::uint32_t> ingest(const std::filesystem::path& path, CodexSessionCursor& cursor) {
    auto tally =
        ingest_rollout_file(base(), testing::kApiKey, path, metadata_, context_, cursor, &refused_,
                            {}, [this](std::string_view line) { reported_.emplace_back(line); });
    if (!tally) return std::move(tally).take_error();
    return tally->ingested;
  }
  std::filesystem::path rollout(std::string_view bytes) {
    return write_rollout("sessions/r.jsonl", bytes);
  }
  void append(const std::filesystem::path& path, std::string_view bytes) {
    testing::write_bytes(path, testing::read_bytes(path) + std::string(bytes));
  }

  SessionMetadata metadata_{"codex_s", "2025-01-01T00:00:00Z", "codex", "1.0", "linux"};
  ProjectContext context_{std::nullopt, "main", std::nullopt, "/work"};
  std::vector<std::string> reported_;
  RefusedEvents refused_;
};

TEST_F(IngestRolloutFileTest, PostsTheExactPayloadWithTheKey) {
  const auto path = rollout(
      message_line("t1", "hello") +
      testing::rollout_line("t2", "response_item", {{"type", "function_call"}, {"name", "shell"}}));
  CodexSessionCursor cursor{"r", 0};
  auto n = ingest(path, cursor);
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 2u);
  const auto requests = posts();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.header("Authorization"), "Bearer tfk_test_key");
  EXPECT_EQ(request.body,
            R"({"metadata":{"session_id":"codex_s","captured_at":"2025-01-01T00:00:00Z",)"
            R"("cli_name":"codex","cli_version":"1.0","os":"linux"},"project_context":)"
            R"({"git_branch":"main","working_directory":"/work"},"events":[{"type":"message",)"
            R"("timestamp":"t1","data":{"role":"user","source":"codex","text":"hello",)"
            R"("truncated":false}},{"type":"tool_call","timestamp":"t2","data":{"arguments":"",)"
            R"("call_id":null,"source":"codex","tool":"shell","truncated":false}}]})");
}

TEST_F(IngestRolloutFileTest, BatchesOfFifty) {
  struct Case {
    int events;
    std::vector<std::size_t> batches;
  };
  for (const Case& c : {Case{50, {50}}, Case{51, {50, 1}}, Case{120, {50, 50, 20}}}) {
    server().reset();
    const std::string bytes = message_lines(c.events);
    const auto path = rollout(bytes);
    CodexSessionCursor cursor{"r", 0};
    auto n = ingest(path, cursor);
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(*n, static_cast<std::uint32_t>(c.events));
    EXPECT_EQ(batch_sizes(), c.batches) << c.events << " events";
    EXPECT_EQ(cursor.offset, bytes.size());
  }
}

TEST_F(IngestRolloutFileTest, CountIsTheServersNotTheEventsSent) {
  server().script(testing::kIngestPath, {accepted(7), accepted(0)});
  const auto path = rollout(message_lines(60));
  CodexSessionCursor cursor{"r", 0};
  EXPECT_EQ(ingest(path, cursor).value(), 7u);
}

TEST_F(IngestRolloutFileTest, FailedSecondPostLeavesTheCursorAfterTheFirstBatch) {
  server().script(testing::kIngestPath, {accepted(50), rejected()});
  const std::string first_fifty = message_lines(50);
  const auto path = rollout(first_fifty + message_lines(70, 51));
  CodexSessionCursor cursor{"r", 0};
  auto n = ingest(path, cursor);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error(), R"(API returned 400 Bad Request: {"error":"bad batch"})");
  EXPECT_EQ(posts().size(), 2u);
  EXPECT_EQ(cursor.offset, first_fifty.size());

  // The next run posts from there.
  server().reset();
  ASSERT_TRUE(ingest(path, cursor));
  EXPECT_THAT(posted_texts(), ElementsAre(texts(51, 100), texts(101, 120)));
}

TEST_F(IngestRolloutFileTest, OffsetPastTheEndOfACutFile) {
  const std::string bytes = message_lines(3);
  const auto path = rollout(bytes);

  // The post fails: the offset past the end belongs to content that is gone, so it is 0 now.
  server().script(testing::kIngestPath, {rejected()});
  CodexSessionCursor cursor{"r", 1'000'000};
  EXPECT_FALSE(ingest(path, cursor));
  EXPECT_EQ(cursor.offset, 0u);

  // The post succeeds: the file was read from byte 0 and the cursor holds the new position.
  server().reset();
  ASSERT_TRUE(ingest(path, cursor));
  EXPECT_THAT(posted_texts(), ElementsAre(texts(1, 3)));
  EXPECT_EQ(cursor.offset, bytes.size());
}

// A file rewritten shorter than its cursor with lines that give no event, then grown past the
// old cursor: the lines written after the cut are all read, although the run that found the
// file cut posted nothing (it only passed the lines without events).
TEST_F(IngestRolloutFileTest, CutFileThatGrowsPastTheOldCursorLosesNothing) {
  const std::string posted = message_lines(3);
  const auto path = rollout(posted);
  CodexSessionCursor cursor{"r", 0};
  ASSERT_TRUE(ingest(path, cursor));
  ASSERT_EQ(cursor.offset, posted.size());

  const std::string head = testing::rollout_line("t", "session_meta", {{"id", "s"}}) +
                           testing::rollout_line("t", "turn_context", {{"cwd", "/w"}});
  ASSERT_LT(head.size(), posted.size());
  testing::write_bytes(path, head);
  server().reset();
  EXPECT_EQ(ingest(path, cursor).value(), 0u);
  EXPECT_EQ(cursor.offset, head.size());

  const std::string appended = message_lines(3, 4);
  ASSERT_GT(head.size() + appended.size(), posted.size());
  append(path, appended);
  ASSERT_TRUE(ingest(path, cursor));
  EXPECT_THAT(posted_texts(), ElementsAre(texts(4, 6)));
  EXPECT_EQ(cursor.offset, head.size() + appended.size());
}

// A line longer than a line may be is read through without being kept, passed over like a line
// that is not JSON, and reported with its place and length only. The line here is a hole in a
// sparse file, so it costs no disk.
TEST_F(IngestRolloutFileTest, LineLongerThanALineMayBeIsPassedOverAndReported) {
  const std::string first = message_lines(1);
  const auto path = rollout(first);
  const std::uint64_t long_line = MAX_LINE_BYTES + 10;
  std::filesystem::resize_file(path, first.size() + long_line - 1);
  std::ofstream(path, std::ios::binary | std::ios::app) << "\n" + message_lines(1, 2);

  CodexSessionCursor cursor{"r", 0};
  auto n = ingest(path, cursor);
  ASSERT_TRUE(n) << n.error();
  EXPECT_THAT(posted_texts(), ElementsAre(texts(1, 2)));
  EXPECT_EQ(cursor.offset, std::filesystem::file_size(path));
  ASSERT_EQ(reported_.size(), 1u);
  EXPECT_EQ(reported_[0], "Passed over a line of " + std::to_string(long_line) + " bytes at byte " +
                              std::to_string(first.size()) + " of " + path.string() +
                              ": longer than the 268435456 bytes a line may take");
}

TEST_F(IngestRolloutFileTest, OffsetAtTheEndReadsNothing) {
  const std::string bytes = message_lines(3);
  const auto path = rollout(bytes);
  CodexSessionCursor cursor{"r", bytes.size()};
  EXPECT_EQ(ingest(path, cursor).value(), 0u);
  EXPECT_THAT(posts(), IsEmpty());
  EXPECT_EQ(cursor.offset, bytes.size());
}

TEST_F(IngestRolloutFileTest, LinesThatGiveNoEventArePassedOnceTheEventsBeforeThemAreAccepted) {
  std::string crlf = message_line("t", "one");
  crlf.insert(crlf.size() - 1, "\r");
  const std::string bytes = crlf + "\n" + "  \t\n" + "not json\n" +
                            testing::rollout_line("t", "event_msg", {{"type", "x"}}) +
                            message_line("t", "two") + "\r\n" + "{}\n";
  const auto path = rollout(bytes);
  CodexSessionCursor cursor{"r", 0};
  EXPECT_EQ(ingest(path, cursor).value(), 2u);
  EXPECT_THAT(posted_texts(), ElementsAre(ElementsAre("one", "two")));
  EXPECT_EQ(cursor.offset, bytes.size());

  // Only lines without events after the cursor: nothing to post, and the cursor passes them so
  // that they are not read again.
  server().reset();
  append(path, "\n{}\n");
  EXPECT_EQ(ingest(path, cursor).value(), 0u);
  EXPECT_THAT(posts(), IsEmpty());
  EXPECT_EQ(cursor.offset, bytes.size() + 4);

  // A last line without its line end is not finished, even when it is whole JSON: it stays.
  append(path, "{}");
  EXPECT_EQ(ingest(path, cursor).value(), 0u);
  EXPECT_EQ(cursor.offset, bytes.size() + 4);
}

// An unfinished last line is left where it is, and read whole at a later run.
TEST_F(IngestRolloutFileTest, UnfinishedLastLineIsNotConsumed) {
  const std::string done = message_lines(2);
  const std::string third = message_line("t", "caf\xC3\xA9 third");
  struct Case {
    const char* name;
    std::size_t cut;  // bytes of the third line already written
  };
  const std::size_t inside_e_acute = third.find("\xC3\xA9") + 1;
  for (const Case& c :
       {Case{"cut inside the JSON", 20}, Case{"cut inside a UTF-8 character", inside_e_acute},
        Case{"cut before the closing brace", third.size() - 2}}) {
    server().reset();
    const auto path = rollout(done + third.substr(0, c.cut));
    CodexSessionCursor cursor{"r", 0};
    auto n = ingest(path, cursor);
    ASSERT_TRUE(n) << c.name << ": " << n.error();
    EXPECT_THAT(posted_texts(), ElementsAre(texts(1, 2))) << c.name;
    EXPECT_EQ(cursor.offset, done.size()) << c.name;
  }
  // The writer finishes the line: it is read whole and posted.
  server().reset();
  const auto path = rollout(done + third);
  CodexSessionCursor cursor{"r", done.size()};
  ASSERT_TRUE(ingest(path, cursor));
  EXPECT_THAT(posted_texts(), ElementsAre(ElementsAre("caf\xC3\xA9 third")));
  EXPECT_EQ(cursor.offset, (done + third).size());
}

TEST_F(IngestRolloutFileTest, CompleteLastLineWithoutLineEndIsTaken) {
  std::string line = message_line("t", "whole");
  line.pop_back();
  const auto path = rollout(line);
  CodexSessionCursor cursor{"r", 0};
  ASSERT_TRUE(ingest(path, cursor));
  EXPECT_THAT(posted_texts(), ElementsAre(ElementsAre("whole")));
  EXPECT_EQ(cursor.offset, line.size());

  // Its line end arrives later: a line of one byte that gives nothing.
  server().reset();
  append(path, "\n");
  EXPECT_EQ(ingest(path, cursor).value(), 0u);
  EXPECT_THAT(posts(), IsEmpty());
}

TEST_F(IngestRolloutFileTest, CompleteLineWithBadBytesIsSkipped) {
  const std::string bad = "{\"timestamp\":\"t\",\"type\":\"\xFF\xFE\"}\n";
  const std::string bytes = message_lines(1) + bad + message_lines(1, 2);
  const auto path = rollout(bytes);
  CodexSessionCursor cursor{"r", 0};
  auto n = ingest(path, cursor);
  ASSERT_TRUE(n) << n.error();
  EXPECT_THAT(posted_texts(), ElementsAre(texts(1, 2)));
  EXPECT_EQ(cursor.offset, bytes.size());
}

TEST_F(IngestRolloutFileTest, FileErrorsNameTheStep) {
  CodexSessionCursor cursor{"r", 5};
  auto missing = ingest(codex_home() / "missing.jsonl", cursor);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to open rollout file: No such file or directory (os error 2)");

  std::filesystem::create_directories(codex_home() / "folder.jsonl");
  auto folder = ingest(codex_home() / "folder.jsonl", cursor);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Failed to read rollout file: Is a directory (os error 21)");
  EXPECT_EQ(cursor.offset, 5u);
  EXPECT_THAT(posts(), IsEmpty());
}

}  // namespace
}  // namespace tallowfen

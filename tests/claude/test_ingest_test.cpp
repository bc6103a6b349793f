// The "test_ingest_claude" command: its answers, its errors, and that it leaves the loop's
// cursors alone.
#include "claude/test_ingest.h"

#include <gtest/gtest.h>

#include <string>

#include "claude_fixture.h"

namespace tallowfen::testing {
namespace {
namespace fs = std::filesystem;
using standin::Answer;

Answer accepted(int events) {
  return Answer::json(
      200, R"({"projectId":"p","sessionId":"s","events":)" + std::to_string(events) + "}");
}

class TestIngestClaude : public ClaudeFixture {
 protected:
  Result<std::string> run() { return test_ingest_claude(server_.base_url(), command_seams()); }
  static std::string error_of(const Result<std::string>& result) {
    return result.ok() ? "(answered " + result.value() + ")" : result.error();
  }
};

TEST_F(TestIngestClaude, AnswersWithTheServersCountAndTheFileName) {
  const auto now = fs::file_time_type::clock::now();
  const fs::path newest = transcript("newest.jsonl", numbered_lines(1, 120));
  const fs::path older = transcript("older.jsonl", numbered_lines(1, 1), "q");
  fs::last_write_time(older, now - std::chrono::hours(1));
  fs::last_write_time(newest, now);
  server_.script(kIngestPath, {accepted(50), accepted(50), accepted(20)});

  auto answer = run();
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, "\u2713 Ingested 120 Claude events from newest.jsonl");
  EXPECT_EQ(batch_sizes(), (std::vector<std::size_t>{50, 50, 20}));

  // From byte 0 every time, and the loop's state file is never written.
  ASSERT_TRUE(run().ok());
  EXPECT_EQ(batch_sizes(), (std::vector<std::size_t>{50, 50, 20, 50, 50, 20}));
  EXPECT_FALSE(fs::exists(state_file()));
}

TEST_F(TestIngestClaude, UsesTheGivenBaseNotTheStoredOne) {
  stored_ = credentials("http://127.0.0.1:9/not-this-one");
  transcript("a.jsonl", numbered_lines(1, 2));
  auto answer = run();
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, "\u2713 Ingested 2 Claude events from a.jsonl");
  EXPECT_EQ(posts().size(), 1u);
  EXPECT_EQ(posts()[0].header("Authorization"), "Bearer tfk_test_key");
}

TEST_F(TestIngestClaude, NothingToSendOrNothingAccepted) {
  // The first line completes the header, so the line that is not JSON is only skipped.
  transcript("a.jsonl",
             R"({"type":"system","sessionId":"s","timestamp":"t","version":"v","cwd":"/"})"
             "\nnot json\n");
  EXPECT_EQ(run().value(), "No Claude transcript events were found to ingest.");
  EXPECT_TRUE(posts().empty());

  transcript("a.jsonl", numbered_lines(1, 3));
  server_.script(kIngestPath, {accepted(0)});
  EXPECT_EQ(run().value(), "No Claude transcript events were found to ingest.");
  EXPECT_EQ(posts().size(), 1u);

  // A server that refuses one event among the rest: every other event is tried once and counted,
  // and the refused one is passed over with a line on standard error.
  const std::string before = numbered_lines(1, 2);
  const fs::path path =
      transcript("a.jsonl", before + message_line("a poisoned field") + numbered_lines(3, 60));
  server_.reset();
  server_.refuse_bodies_containing("poisoned");
  ::testing::internal::CaptureStderr();
  auto answer = run();
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(error_of(answer), "(answered \u2713 Ingested 60 Claude events from a.jsonl)");
  EXPECT_EQ(said, "Passed over an event of the line at byte " + std::to_string(before.size()) +
                      " of " + path.string() +
                      ": posted alone, it was refused as too large (413 Payload Too Large)\n");
  std::vector<std::string> expected;
  for (int i = 1; i <= 60; ++i) expected.push_back("m" + std::to_string(i));
  EXPECT_EQ(standin::taken_texts(posts()), expected) << "every other event, once";

  // Nothing accepted because the server refused even single events as too large: an error.
  server_.reset();
  server_.refuse_bodies_over(100);
  EXPECT_EQ(error_of(run()),
            "No Claude transcript events were accepted: the server refused even a single event as "
            "too large (413 Payload Too Large)");
}

// The command posts as the loop does: a batch too large for the server goes in halves, and an
// event refused alone is passed over with a line on standard error; the answer counts what the
// server accepted.
TEST_F(TestIngestClaude, EventTooLargeAloneIsPassedOverAndTheRestCounted) {
  server_.refuse_bodies_over(4000);
  const std::string before = numbered_lines(1, 2);
  const fs::path path =
      transcript("a.jsonl", before + message_line(std::string(5000, 'x')) + numbered_lines(3, 4));
  ::testing::internal::CaptureStderr();
  auto answer = run();
  const std::string said = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, "\u2713 Ingested 4 Claude events from a.jsonl");
  EXPECT_EQ(batch_sizes(), (std::vector<std::size_t>{5, 2, 3, 1, 2}));
  EXPECT_EQ(said, "Passed over an event of the line at byte " + std::to_string(before.size()) +
                      " of " + path.string() +
                      ": posted alone, it was refused as too large (413 Payload Too Large)\n");
}

TEST_F(TestIngestClaude, FileNameThatIsNotUtf8IsCalledTranscript) {
  transcript("bad\xFF.jsonl", numbered_lines(1, 1));
  EXPECT_EQ(run().value(), "\u2713 Ingested 1 Claude events from transcript");
}

TEST_F(TestIngestClaude, ErrorTexts) {
  stored_.reset();
  EXPECT_EQ(error_of(run()), "No credentials stored. Please connect first.");
  stored_ = credentials(std::nullopt);

  fs::create_directories(home_ / ".claude");
  EXPECT_EQ(error_of(run()), "Claude transcripts not found under ~/.claude");

  fs::create_directories(home_ / ".config/claude/projects/p");
  EXPECT_EQ(error_of(run()), "No Claude transcript files found");

  // The newest transcript's header is unreadable; the older one is not tried.
  const auto now = fs::file_time_type::clock::now();
  const fs::path older = home_ / ".config/claude/projects/p/older.jsonl";
  write_bytes(older, numbered_lines(1, 1));
  fs::last_write_time(older, now - std::chrono::hours(1));
  write_bytes(home_ / ".config/claude/projects/p/newest.jsonl", "not json\n");
  EXPECT_EQ(error_of(run()), "Failed to parse Claude transcript");
  EXPECT_TRUE(posts().empty());

  fs::remove(home_ / ".config/claude/projects/p/newest.jsonl");
  server_.script(kIngestPath, {Answer::text(403, "no entry")});
  EXPECT_EQ(error_of(run()), "API returned 403 Forbidden: no entry");
}

// The command as the page runs it: the real credential store, here with the desktop vault out
// of reach so that the record comes from the fallback file.
TEST_F(TestIngestClaude, ReadsTheRealCredentialStore) {
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
  ScopedEnv display("DISPLAY", std::nullopt);
  transcript("a.jsonl", numbered_lines(1, 1));
  EXPECT_EQ(error_of(test_ingest_claude(server_.base_url())),
            "No credentials stored. Please connect first.");

  const fs::path fallback = home_ / "data/tallowfen/agent/agent-credentials.json";
  fs::create_directories(fallback.parent_path());
  write_bytes(fallback,
              R"({"apiKey":"tfk_file_key","orgId":"org","storedAt":"2025-01-01T00:00:00.000Z"})");
  auto answer = test_ingest_claude(server_.base_url());
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, "\u2713 Ingested 1 Claude events from a.jsonl");
  EXPECT_EQ(posts().back().header("Authorization"), "Bearer tfk_file_key");
}

}  // namespace
}  // namespace tallowfen::testing

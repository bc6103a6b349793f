#include "codex/sync_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>

#include "platform/files.h"
#include "standin_fixture.h"

namespace tallowfen {
namespace {

using testing::catalog_line;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::message_lines;
using testing::texts;

// Thrown by the test's sleep to leave the endless loop after a number of turns.
struct StopLoop {};

class CodexSyncTest : public testing::CodexServerFixture {
 protected:
  // Seams with a stored record whose apiBase is `api_base` (none: absent).
  SyncSeams seams(std::optional<std::string> api_base) {
    SyncSeams s;
    s.load_credentials = [this, api_base] {
      ++credential_reads_;
      LoadCredentialsResult result;
      if (credentials_stored_) {
        result.credentials = StoredCredentials{testing::kApiKey, api_base, "org", std::nullopt,
                                               "2025-01-01T00:00:00.000Z"};
        result.source = CredentialLocation::kFallback;
      }
      return result;
    };
    s.sleep = [this](std::chrono::seconds duration) {
      sleeps_.push_back(duration);
      if (sleeps_.size() >= max_sleeps_) throw StopLoop{};
    };
    s.report = [this](std::string_view line) { reports_.emplace_back(line); };
    return s;
  }
  // One turn with the stand-in server as the stored apiBase.
  void turn() { codex_sync_turn("http://127.0.0.1:1/unused-default", state_, seams(base())); }

  // A session "s{i}" whose rollout file holds `events` messages; newer for greater `i`.
  std::string session(int i, int events, std::string_view name = ".code",
                      const char* day = "2025-01-01") {
    char created[32];
    std::snprintf(created, sizeof created, "%sT00:00:%02d", day, i);
    const std::string rollout = "sessions/s" + std::to_string(i) + ".jsonl";
    write_rollout(rollout, message_lines(events), name);
    return catalog_line("s" + std::to_string(i), rollout, created);
  }

  CodexIngestState state_;
  bool credentials_stored_ = true;
  int credential_reads_ = 0;
  std::size_t max_sleeps_ = 1;
  std::vector<std::chrono::seconds> sleeps_;
  std::vector<std::string> reports_;
};

TEST_F(CodexSyncTest, PassVisitsCommandLineSessionsNewestFirstFromDotCode) {
  write_catalog(
      {session(1, 1), session(3, 1),
       catalog_line("vscode", "sessions/s1.jsonl", "2025-09", R"("session_source":"vscode")"),
       catalog_line("deleted", "sessions/s1.jsonl", "2025-09", R"("deleted":true)"),
       session(2, 1)});
  write_catalog({session(9, 1, ".codex")}, ".codex");
  turn();
  EXPECT_THAT(posted_sessions(), ElementsAre("codex_s3", "codex_s2", "codex_s1"));
  EXPECT_THAT(reports_, IsEmpty());
  EXPECT_EQ(load_codex_state().sessions.size(), 3u);
}

TEST_F(CodexSyncTest, TwentyEntriesPerPassAndAMissingFileStillCounts) {
  std::vector<std::string> lines;
  for (int i = 1; i <= 21; ++i) lines.push_back(session(i, 1));
  std::filesystem::remove(codex_home() / "sessions" / "s15.jsonl");  // one of the 20 newest
  write_catalog(lines);
  turn();
  // s21 .. s2 are the 20 newest; s15 has no file and s1 is the 21st.
  std::vector<std::string> expected;
  for (int i = 21; i >= 2; --i) {
    if (i != 15) expected.push_back("codex_s" + std::to_string(i));
  }
  EXPECT_EQ(posted_sessions(), expected);
  EXPECT_EQ(state_.sessions.count("s15"), 0u);
  EXPECT_EQ(state_.sessions.count("s1"), 0u);
  EXPECT_EQ(state_.sessions.size(), 19u);
}

TEST_F(CodexSyncTest, ChangedRolloutPathStartsTheNewFileFromByteZero) {
  write_catalog({session(1, 3)});
  state_.sessions["s1"] = {"sessions/old.jsonl", 100'000};
  turn();
  EXPECT_THAT(posted_texts(), ElementsAre(texts(1, 3)));
  EXPECT_EQ(state_.sessions.at("s1"),
            (CodexSessionCursor{"sessions/s1.jsonl", message_lines(3).size()}));
}

TEST_F(CodexSyncTest, OneCursorPerSessionIdPerPass) {
  // Two entries share a session id; the older one must neither be read nor reset the cursor.
  write_rollout("sessions/a.jsonl", message_lines(2));
  write_rollout("sessions/b.jsonl", message_lines(3, 10));
  std::vector<std::string> lines = {
      catalog_line("dup", "sessions/a.jsonl", "2025-01-02"),
      catalog_line("dup", "sessions/b.jsonl", "2025-01-01"),
  };
  // Nineteen more sessions behind them: the skipped duplicate still counts among the 20.
  for (int i = 1; i <= 19; ++i) lines.push_back(session(i, 1, ".code", "2024-12-31"));
  write_catalog(lines);
  turn();
  const auto sessions = posted_sessions();
  ASSERT_EQ(sessions.size(), 19u);
  EXPECT_EQ(sessions.front(), "codex_dup");
  EXPECT_EQ(std::count(sessions.begin(), sessions.end(), "codex_s1"), 0);
  EXPECT_EQ(posted_texts().front(), texts(1, 2));
  EXPECT_EQ(state_.sessions.at("dup"),
            (CodexSessionCursor{"sessions/a.jsonl", message_lines(2).size()}));

  // The next pass finds nothing new: no post, the cursor stays.
  server().reset();
  turn();
  EXPECT_THAT(posts(), IsEmpty());
  EXPECT_EQ(state_.sessions.at("dup").offset, message_lines(2).size());
}

TEST_F(CodexSyncTest, NoCredentialsMeansNoCatalogReadNoPostAndNoStateWrite) {
  // A catalog that cannot be read would be reported if the pass looked at it.
  std::filesystem::create_directories(codex_home() / "sessions" / "index" / "catalog.jsonl");
  credentials_stored_ = false;
  turn();
  EXPECT_EQ(credential_reads_, 1);
  EXPECT_THAT(reports_, IsEmpty());
  EXPECT_THAT(server().requests(), IsEmpty());
  EXPECT_FALSE(std::filesystem::exists(state_file()));
  EXPECT_FALSE(std::filesystem::exists(data_home()));
}

TEST_F(CodexSyncTest, UnreadableCatalogIsReportedAndTheStateIsNotWritten) {
  std::filesystem::create_directories(codex_home() / "sessions" / "index" / "catalog.jsonl");
  state_.sessions["kept"] = {"p", 9};
  turn();
  EXPECT_THAT(reports_, ElementsAre("Codex sync failed: Failed to read catalog: Is a directory "
                                    "(os error 21)"));
  EXPECT_FALSE(std::filesystem::exists(state_file()));

  // The next normal pass writes the cursors kept in memory.
  std::filesystem::remove_all(codex_home());
  turn();
  EXPECT_EQ(load_codex_state(), state_);
}

TEST_F(CodexSyncTest, NoCodexHomeStillWritesTheState) {
  turn();
  EXPECT_THAT(reports_, IsEmpty());
  EXPECT_EQ(testing::read_bytes(state_file()), "{\n  \"version\": 0,\n  \"sessions\": {}\n}");
}

TEST_F(CodexSyncTest, FailedSessionIsReportedAndTheNextIsVisited) {
  write_catalog({session(1, 1), session(2, 1)});
  server().script(testing::kIngestPath,
                  {standin::Answer::json(401, R"({"error":"unauthorized"})")});
  turn();
  EXPECT_THAT(reports_, ElementsAre("Failed to ingest Codex session s2: API returned 401 "
                                    "Unauthorized: {\"error\":\"unauthorized\"}"));
  EXPECT_THAT(posted_sessions(), ElementsAre("codex_s2", "codex_s1"));
  EXPECT_EQ(state_.sessions.at("s2").offset, 0u);
  EXPECT_EQ(state_.sessions.at("s1").offset, message_lines(1).size());
  EXPECT_EQ(load_codex_state(), state_);
}

TEST_F(CodexSyncTest, StoredBaseWinsEvenWhenEmptyAndTheDefaultServesOtherwise) {
  write_catalog({session(1, 1)});
  // No stored apiBase: the default base is used.
  codex_sync_turn(base(), state_, seams(std::nullopt));
  EXPECT_EQ(posts().size(), 1u);
  EXPECT_THAT(reports_, IsEmpty());

  // An empty stored apiBase is used as it is (and cannot form a URL); the default is not.
  write_rollout("sessions/s1.jsonl", message_lines(2));
  server().reset();
  codex_sync_turn(base(), state_, seams(std::string()));
  EXPECT_THAT(posts(), IsEmpty());
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_THAT(reports_[0],
              ::testing::StartsWith(
                  "Failed to ingest Codex session s1: HTTP request failed: builder error"));
}

TEST_F(CodexSyncTest, UnchangedSessionsCostNoPostAndTheStateIsReplacedWhole) {
  std::vector<std::string> lines;
  for (int i = 1; i <= 20; ++i) lines.push_back(session(i, 2));
  write_catalog(lines);
  turn();
  ASSERT_EQ(posts().size(), 20u);
  const std::string saved = testing::read_bytes(state_file());
  struct stat before {};
  ASSERT_EQ(::stat(state_file().c_str(), &before), 0);

  server().reset();
  turn();
  EXPECT_THAT(posts(), IsEmpty());
  struct stat after {};
  ASSERT_EQ(::stat(state_file().c_str(), &after), 0);
  // Same content, but a new file renamed into place: never rewritten in place.
  EXPECT_EQ(testing::read_bytes(state_file()), saved);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(state_file().parent_path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(CodexSyncTest, LoopLoadsTheStateOnceAndSleepsThirtySecondsAfterEveryTurn) {
  write_catalog({session(1, 2)});
  CodexIngestState stored;
  stored.sessions["s1"] = {"sessions/s1.jsonl", message_lines(1).size()};
  ASSERT_TRUE(save_codex_state(stored));
  credentials_stored_ = false;
  max_sleeps_ = 3;
  int turns = 0;
  auto s = seams(base());
  auto load = s.load_credentials;
  s.load_credentials = [&, load] {
    // First turn: nothing stored. Second: the file is changed by hand, then credentials appear.
    if (++turns == 2) {
      credentials_stored_ = true;
      testing::write_bytes(state_file(), "{}");
    }
    return load();
  };
  EXPECT_THROW(codex_sync_loop("http://127.0.0.1:1/unused", s), StopLoop);
  EXPECT_EQ(turns, 3);
  EXPECT_THAT(sleeps_, ElementsAre(std::chrono::seconds(30), std::chrono::seconds(30),
                                   std::chrono::seconds(30)));
  // The cursor loaded at the start was used: only the second message was posted, once.
  EXPECT_THAT(posted_texts(), ElementsAre(texts(2, 2)));
}

// Whatever escapes a turn is reported once and the loop goes on: here the credential store
// throws at the first turn.
TEST_F(CodexSyncTest, LoopReportsATurnThatThrowsAndGoesOn) {
  write_catalog({session(1, 1)});
  SyncSeams s = seams(base());
  auto stored = s.load_credentials;
  s.load_credentials = [&, stored]() -> LoadCredentialsResult {
    if (credential_reads_ == 0) {
      ++credential_reads_;
      throw std::runtime_error("the store went away");
    }
    return stored();
  };
  max_sleeps_ = 2;
  EXPECT_THROW(codex_sync_loop("http://127.0.0.1:1/unused", s), StopLoop);
  EXPECT_THAT(reports_, ElementsAre("Codex sync failed: the store went away"));
  EXPECT_EQ(sleeps_.size(), 2u);
  EXPECT_THAT(posted_texts(), ElementsAre(texts(1, 1)));
}

}  // namespace
}  // namespace tallowfen

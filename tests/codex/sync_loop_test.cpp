#include "codex/sync_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <stdexcept>

#include "ingest/line_reader.h"
#include "platform/files.h"
#include "standin_fixture.h"

namespace tallowfen {
namespace {

using testing::catalog_line;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::message_line;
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
  void turn() {
    codex_sync_turn("http://127.0.0.1:1/unused-default", state_, accepted_, seams(base()));
  }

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
  AcceptedBodies accepted_;  // what the loop has seen of the server, kept across its turns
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

// One catalog line with a byte that is not UTF-8 costs that line only: the other sessions are
// posted and the pass ends normally.
TEST_F(CodexSyncTest, CatalogLineThatIsNotUtf8CostsOnlyItself) {
  // The line of s3, whole but for one byte.
  std::string bad = session(3, 1);
  bad.replace(bad.find("s3"), 2, "s3\xFF");
  write_catalog({session(1, 1), bad, session(2, 1)});
  turn();
  EXPECT_THAT(posted_sessions(), ElementsAre("codex_s2", "codex_s1"));
  EXPECT_THAT(reports_, IsEmpty());
  EXPECT_EQ(load_codex_state().sessions.size(), 2u);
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
  codex_sync_turn(base(), state_, accepted_, seams(std::nullopt));
  EXPECT_EQ(posts().size(), 1u);
  EXPECT_THAT(reports_, IsEmpty());

  // An empty stored apiBase is used as it is (and cannot form a URL); the default is not.
  write_rollout("sessions/s1.jsonl", message_lines(2));
  server().reset();
  codex_sync_turn(base(), state_, accepted_, seams(std::string()));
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

// A state that cannot be saved is said once per pass, naming the file; the cursors stay in
// memory and reach the file at the first pass that can save them.
TEST_F(CodexSyncTest, StateThatCannotBeSavedIsReportedAfterEveryPass) {
  write_catalog({session(1, 2)});
  std::filesystem::create_directories(state_file());  // a folder holds the file's name
  const std::string line = "Failed to save Codex ingest state to " + state_file().string() +
                           ": Failed to write state: Is a directory (os error 21)";
  turn();
  EXPECT_THAT(reports_, ElementsAre(line));
  EXPECT_THAT(posted_texts(), ElementsAre(texts(1, 2)));
  turn();
  EXPECT_THAT(reports_, ElementsAre(line, line));
  EXPECT_EQ(posts().size(), 1u) << "the cursor held in memory";
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(state_file().parent_path()),
                          std::filesystem::directory_iterator()),
            1)
      << "no temporary file is left behind";

  std::filesystem::remove(state_file());
  turn();
  EXPECT_EQ(reports_.size(), 2u);
  EXPECT_EQ(load_codex_state(), state_);
  EXPECT_EQ(state_.sessions.at("s1").offset, message_lines(2).size());
}

// A cap on request bodies, as proxies in front of servers have: 25 short messages fit under
// it, 50 do not, and neither does one message of kLongText characters alone.
constexpr std::size_t kBodyCap = 6000;
constexpr std::size_t kLongText = 8000;

// A batch that the server refuses as too large is posted again in halves, down to single events;
// an event refused alone is passed over with one line naming its place, and the file goes on.
TEST_F(CodexSyncTest, BatchTooLargeForTheServerIsPostedInHalves) {
  server().refuse_bodies_over(kBodyCap);
  const std::string before = message_lines(30);
  const std::string rollout = before +
                              message_line("2025-01-01T00:00:00Z", std::string(kLongText, 'x')) +
                              message_lines(30, 31);
  write_rollout("sessions/s1.jsonl", rollout);
  write_catalog({catalog_line("s1", "sessions/s1.jsonl", "2025-01-01")});

  turn();
  // The first batch (events 1-50, the long one 31st) goes down to the long event alone; the
  // other halves are accepted as they come; the rest of the file (51-61) follows.
  EXPECT_THAT(batch_sizes(), ElementsAre(50, 25, 25, 12, 6, 3, 3, 1, 2, 1, 1, 6, 13, 11));
  std::vector<std::string> expected = texts(1, 30);
  for (const auto& text : texts(31, 60)) expected.push_back(text);
  EXPECT_EQ(texts_within(kBodyCap), expected);
  EXPECT_THAT(
      reports_,
      ElementsAre("Passed over an event of the line at byte " + std::to_string(before.size()) +
                  " of " + (codex_home() / "sessions/s1.jsonl").string() +
                  ": posted alone, it was refused as too large (413 Payload Too Large)"));
  EXPECT_EQ(state_.sessions.at("s1").offset, rollout.size());

  // The file goes on from there; the long event is not posted again.
  server().reset();
  server().refuse_bodies_over(kBodyCap);
  write_rollout("sessions/s1.jsonl", rollout + message_lines(2, 61));
  turn();
  EXPECT_THAT(posted_texts(), ElementsAre(texts(61, 62)));
  EXPECT_EQ(reports_.size(), 1u);
  EXPECT_EQ(load_codex_state(), state_);
}

// Only a refusal as too large splits a batch: a half refused for another reason ends the pass's
// work on the file, the cursor standing after the half that was accepted.
TEST_F(CodexSyncTest, AHalfRefusedForAnotherReasonKeepsTheCursorAfterTheAcceptedHalf) {
  server().refuse_bodies_over(kBodyCap);
  server().script(testing::kIngestPath,
                  {accepted(25), standin::Answer::json(401, R"({"error":"unauthorized"})")});
  write_catalog({session(1, 50)});
  turn();
  EXPECT_THAT(reports_, ElementsAre("Failed to ingest Codex session s1: API returned 401 "
                                    "Unauthorized: {\"error\":\"unauthorized\"}"));
  EXPECT_EQ(state_.sessions.at("s1").offset, message_lines(25).size());

  server().reset();
  server().refuse_bodies_over(kBodyCap);
  turn();
  EXPECT_THAT(posted_texts(), ElementsAre(texts(26, 50)));
  EXPECT_EQ(state_.sessions.at("s1").offset, message_lines(50).size());
}

const std::string kHeldBack =
    "Codex sync held back events until the next pass: the server refused even a single event as "
    "too large (413 Payload Too Large)";

// A server that refuses every body for a pass (a proxy capped below any single event) costs no
// event: the pass keeps them all, says so once, and the pass after the cap is lifted posts them.
// A loop whose server took larger bodies before stops at the first event refused alone; a loop
// that has seen no body taken yet first tries the rest of that event's batch, in vain here.
TEST_F(CodexSyncTest, AServerRefusingEveryBodyForAPassCostsNoEvent) {
  struct Case {
    const char* name;
    bool posted_before;
    std::vector<std::size_t> capped_posts;  // s2's, then s1's
  } cases[] = {
      {"a loop that has had nothing accepted yet", false, {3, 1, 2, 1, 50, 25, 12, 6, 3, 1, 2, 1}},
      {"a loop whose server took larger bodies before", true, {3, 1, 50, 25, 12, 6, 3, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(codex_home());
    server().reset();
    reports_.clear();
    state_ = {};
    accepted_ = {};
    std::vector<std::string> catalog;
    if (c.posted_before) {
      catalog.push_back(session(0, 50));
      write_catalog(catalog);
      turn();
      ASSERT_EQ(posts().size(), 1u);
      server().reset();
    }
    catalog.push_back(session(1, 120));
    catalog.push_back(session(2, 3));
    write_catalog(catalog);

    server().refuse_bodies_over(100);  // below any single event
    turn();
    EXPECT_EQ(batch_sizes(), c.capped_posts);
    EXPECT_THAT(reports_, ElementsAre(kHeldBack));
    EXPECT_EQ(state_.sessions.at("s1").offset, 0u);
    EXPECT_EQ(state_.sessions.at("s2").offset, 0u);

    server().reset();  // the cap is lifted
    turn();
    EXPECT_THAT(posted_texts(),
                ElementsAre(texts(1, 3), texts(1, 50), texts(51, 100), texts(101, 120)));
    EXPECT_THAT(reports_, ElementsAre(kHeldBack)) << "nothing passed over";
    EXPECT_EQ(state_.sessions.at("s1").offset, message_lines(120).size());
    EXPECT_EQ(state_.sessions.at("s2").offset, message_lines(3).size());
  }
}

// An event too large for a server that takes bodies is still passed over when it is the first
// thing a fresh loop posts: the rest of its batch, accepted, shows what the server takes.
TEST_F(CodexSyncTest, EventTooLargeFirstInAFreshLoopIsPassedOverOnceTheRestIsAccepted) {
  server().refuse_bodies_over(kBodyCap);
  const std::string rollout =
      message_line("2025-01-01T00:00:00Z", std::string(kLongText, 'x')) + message_lines(30);
  write_rollout("sessions/s1.jsonl", rollout);
  write_catalog({catalog_line("s1", "sessions/s1.jsonl", "2025-01-01")});
  turn();
  // Halves down to the long event alone, kept while the next ones show what the server takes.
  EXPECT_THAT(batch_sizes(), ElementsAre(31, 15, 7, 3, 1, 2, 4, 8, 16));
  EXPECT_EQ(texts_within(kBodyCap), texts(1, 30));
  EXPECT_THAT(reports_, ElementsAre("Passed over an event of the line at byte 0 of " +
                                    (codex_home() / "sessions/s1.jsonl").string() +
                                    ": posted alone, it was refused as too large (413 Payload "
                                    "Too Large)"));
  EXPECT_EQ(state_.sessions.at("s1").offset, rollout.size());
}

// An event refused alone as too large while the rest of its batch, a larger body, is accepted
// was refused for some passing reason: it is held back, not passed over, and the next pass
// posts it (the events accepted after it are posted again: never lost, at worst twice).
TEST_F(CodexSyncTest, EventRefusedAloneWhileALargerBodyIsAcceptedIsHeldBack) {
  write_catalog({session(1, 3)});
  const standin::Answer too_large = standin::Answer::text(413, "too large");
  server().script(testing::kIngestPath, {too_large, too_large});
  turn();
  EXPECT_THAT(posted_texts(), ElementsAre(texts(1, 3), texts(1, 1), texts(2, 3)));
  EXPECT_THAT(reports_, ElementsAre(kHeldBack));
  EXPECT_EQ(state_.sessions.at("s1").offset, 0u);

  turn();
  EXPECT_THAT(posted_texts(), ElementsAre(texts(1, 3), texts(1, 1), texts(2, 3), texts(1, 3)));
  EXPECT_EQ(reports_.size(), 1u);
  EXPECT_EQ(state_.sessions.at("s1").offset, message_lines(3).size());
}

// A last line too long to be kept is passed by the cursor with the events before it, or alone
// once they are all accepted: reported once, when the cursor passes it, and never read again.
// While the post of an event before it fails, it is neither passed nor reported.
TEST_F(CodexSyncTest, LongLastLineIsReportedOnceAndNotReadAgain) {
  const auto path = write_rollout("sessions/s1.jsonl", message_lines(1));
  write_catalog({catalog_line("s1", "sessions/s1.jsonl", "2025-01-01")});
  // A line of holes in a sparse file, ended by its line feed: it costs no disk.
  const std::uint64_t long_line = MAX_LINE_BYTES + 10;
  const auto append_long_line = [&] {
    const std::uint64_t at = std::filesystem::file_size(path);
    std::filesystem::resize_file(path, at + long_line - 1);
    std::ofstream(path, std::ios::binary | std::ios::app) << "\n";
    return "Passed over a line of " + std::to_string(long_line) + " bytes at byte " +
           std::to_string(at) + " of " + path.string() +
           ": longer than the 268435456 bytes a line may take";
  };
  const std::string refused =
      "Failed to ingest Codex session s1: API returned 401 Unauthorized: "
      "{\"error\":\"unauthorized\"}";
  server().script(testing::kIngestPath,
                  {standin::Answer::json(401, R"({"error":"unauthorized"})")});

  // After a message whose post fails, then whose post is accepted.
  const std::string after_message = append_long_line();
  turn();
  EXPECT_THAT(reports_, ElementsAre(refused));
  EXPECT_EQ(state_.sessions.at("s1").offset, 0u);
  turn();
  EXPECT_THAT(reports_, ElementsAre(refused, after_message));
  EXPECT_EQ(state_.sessions.at("s1").offset, std::filesystem::file_size(path));

  // After everything is posted: nothing to post, and the cursor passes it all the same.
  const std::string alone = append_long_line();
  for (int pass = 0; pass < 3; ++pass) turn();
  EXPECT_THAT(reports_, ElementsAre(refused, after_message, alone));
  EXPECT_EQ(state_.sessions.at("s1").offset, std::filesystem::file_size(path));
  EXPECT_THAT(posted_texts(), ElementsAre(texts(1, 1), texts(1, 1)));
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

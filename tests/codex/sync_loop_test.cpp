#include "codex/sync_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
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
    codex_sync_turn("http://127.0.0.1:1/unused-default", state_, refused_, seams(base()));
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
  RefusedEvents refused_;  // what the loop remembers of refusals, kept across its turns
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
  codex_sync_turn(base(), state_, refused_, seams(std::nullopt));
  EXPECT_EQ(posts().size(), 1u);
  EXPECT_THAT(reports_, IsEmpty());

  // An empty stored apiBase is used as it is (and cannot form a URL); the default is not.
  write_rollout("sessions/s1.jsonl", message_lines(2));
  server().reset();
  codex_sync_turn(base(), state_, refused_, seams(std::string()));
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

// The line a pass says about an event that waits, and the one said when it is passed over.
std::string held_back(const std::filesystem::path& path, std::size_t at) {
  return "Held back an event of the line at byte " + std::to_string(at) + " of " + path.string() +
         " until the next pass: posted alone, it was refused as too large (413 Payload Too Large)";
}
std::string passed_over(const std::filesystem::path& path, std::size_t at) {
  return "Passed over an event of the line at byte " + std::to_string(at) + " of " + path.string() +
         ": posted alone, it was refused as too large (413 Payload Too Large)";
}

// A batch that the server refuses as too large is posted again in halves, down to single events;
// an event refused alone waits, and the rest of its batch goes on. Refused again in the next two
// passes, which take the rest of its batch first, it is passed over with one line naming its
// place, and the file goes on after it.
TEST_F(CodexSyncTest, BatchTooLargeForTheServerIsPostedInHalves) {
  const std::string before = message_lines(30);
  const std::string rollout = before +
                              message_line("2025-01-01T00:00:00Z", std::string(kLongText, 'x')) +
                              message_lines(30, 31);
  const auto path = write_rollout("sessions/s1.jsonl", rollout);
  write_catalog({catalog_line("s1", "sessions/s1.jsonl", "2025-01-01")});
  const auto capped_turn = [&] {
    server().reset();
    server().refuse_bodies_over(kBodyCap);
    turn();
  };

  capped_turn();
  // The first batch (events 1-50, the long one 31st) goes down to the long event alone; the
  // other halves are accepted as they come. Reading stops after the batch.
  EXPECT_THAT(batch_sizes(), ElementsAre(50, 25, 25, 12, 6, 3, 3, 1, 2, 1, 1, 6, 13));
  std::vector<std::string> expected = texts(1, 30);
  for (const auto& text : texts(31, 49)) expected.push_back(text);
  EXPECT_EQ(texts_within(kBodyCap), expected);
  EXPECT_THAT(reports_, ElementsAre(held_back(path, before.size())));
  EXPECT_EQ(state_.sessions.at("s1").offset, before.size());

  capped_turn();
  EXPECT_THAT(batch_sizes(), ElementsAre(30, 1)) << "the rest first, then the long one";
  EXPECT_EQ(state_.sessions.at("s1").offset, before.size());
  capped_turn();
  EXPECT_THAT(batch_sizes(), ElementsAre(30, 1));
  EXPECT_THAT(reports_, ElementsAre(held_back(path, before.size()), held_back(path, before.size()),
                                    passed_over(path, before.size())));
  EXPECT_EQ(state_.sessions.at("s1").offset, rollout.size());

  // The file goes on from there; the long event is not posted again.
  write_rollout("sessions/s1.jsonl", rollout + message_lines(2, 61));
  capped_turn();
  EXPECT_THAT(posted_texts(), ElementsAre(texts(61, 62)));
  EXPECT_EQ(reports_.size(), 3u);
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

// A server that refuses every body for a pass (a proxy capped below any single event) costs no
// event and little else: each file's batch stops after two events refused alone, which wait, and
// the pass after the cap is lifted posts every event, those two last and each alone.
TEST_F(CodexSyncTest, AServerRefusingEveryBodyForAPassCostsNoEvent) {
  for (const bool posted_before : {false, true}) {
    SCOPED_TRACE(posted_before ? "a loop whose server took larger bodies before" : "a fresh loop");
    std::filesystem::remove_all(codex_home());
    server().reset();
    reports_.clear();
    state_ = {};
    refused_ = {};
    std::vector<std::string> catalog;
    if (posted_before) {
      catalog.push_back(session(0, 50));
      write_catalog(catalog);
      turn();
      ASSERT_EQ(posts().size(), 1u);
      server().reset();
    }
    catalog.push_back(session(1, 120));
    catalog.push_back(session(2, 3));
    write_catalog(catalog);
    const auto s1 = codex_home() / "sessions/s1.jsonl";
    const auto s2 = codex_home() / "sessions/s2.jsonl";
    const std::size_t second = message_lines(1).size();

    server().refuse_bodies_over(100);  // below any single event
    turn();
    EXPECT_THAT(batch_sizes(), ElementsAre(3, 1, 2, 1, 50, 25, 12, 6, 3, 1, 2, 1));
    EXPECT_THAT(reports_, ElementsAre(held_back(s2, 0), held_back(s2, second), held_back(s1, 0),
                                      held_back(s1, second)));
    EXPECT_EQ(state_.sessions.at("s1").offset, 0u);
    EXPECT_EQ(state_.sessions.at("s2").offset, 0u);

    server().reset();  // the cap is lifted
    reports_.clear();
    turn();
    EXPECT_THAT(posted_texts(),
                ElementsAre(texts(3, 3), texts(1, 1), texts(2, 2), texts(3, 50), texts(1, 1),
                            texts(2, 2), texts(51, 100), texts(101, 120)));
    EXPECT_THAT(reports_, IsEmpty()) << "nothing passed over";
    EXPECT_EQ(state_.sessions.at("s1").offset, message_lines(120).size());
    EXPECT_EQ(state_.sessions.at("s2").offset, message_lines(3).size());
  }
}

// What each event came to after a number of passes against a server that refuses some bodies as
// too large: a refusal the server does not keep up costs no event; one it keeps up, while it
// takes other bodies, passes the event over within three passes and stalls nothing behind it;
// a server that takes nothing gets nothing passed over. Events the server already took are
// posted again at most once a pass while an event before them waits.
TEST_F(CodexSyncTest, RefusalsCostNoEventTheServerWouldTakeLaterAndStallNoFile) {
  const std::string big1(kLongText, '1'), big2(kLongText, '2');
  const std::string refused = "refused for a field the server limits";
  const std::string refused_field = "limits";
  struct Pass {
    std::size_t cap = 0;              // the body cap in this pass, 0: none
    bool by_event = false;            // bodies holding `refused_field` get 413
    int scripted_413s = 0;            // answers 413 to the pass's first requests
    std::vector<std::string> more{};  // messages appended before the pass
  };
  struct Case {
    const char* name;
    std::vector<std::string> messages;  // the session's file at first
    std::vector<Pass> passes;
    std::vector<std::string> passed_over;  // in file order
    int most_taken;                        // the most times the server took any one event
  };
  const auto numbered = [](int first, int last) { return texts(first, last); };
  const auto with = [](std::vector<std::string> out, std::vector<std::string> more) {
    out.insert(out.end(), more.begin(), more.end());
    return out;
  };
  const Pass capped{.cap = kBodyCap}, closed{.cap = 100}, by_event{.by_event = true}, open{};
  const Case cases[] = {
      {"a cap for one pass, then lifted",
       with(numbered(1, 30), with({big1}, numbered(31, 60))),
       {capped, open, open, open, open, open},
       {},
       2},
      {"a cap for two passes, then lifted",
       with(numbered(1, 30), with({big1}, numbered(31, 60))),
       {capped, capped, open, open, open, open},
       {},
       3},
      {"a server taking nothing for two passes",
       numbered(1, 60),
       {closed, closed, open, open, open, open},
       {},
       1},
      {"one 413 at the first two requests of a pass",
       numbered(1, 3),
       {{.scripted_413s = 2}, open, open, open, open, open},
       {},
       2},
      {"a refusal by event in the middle of a file",
       with(numbered(1, 30), with({refused}, numbered(31, 80))),
       {by_event, by_event, by_event, by_event, by_event, by_event},
       {refused},
       3},
      {"a refusal by event at the head of a file",
       with({refused}, numbered(1, 80)),
       {by_event, by_event, by_event, by_event, by_event, by_event},
       {refused},
       3},
      {"two too-large events at the head of a fresh loop's only file",
       with({big1, big2}, numbered(1, 60)),
       {capped, capped, capped, capped, capped, capped},
       {big1, big2},
       3},
      {"a cap lowered after larger bodies were taken",
       numbered(1, 50),
       {open,
        {.cap = kBodyCap, .more = with({big1}, numbered(51, 60))},
        capped,
        capped,
        capped,
        capped},
       {big1},
       3},
      {"a server that takes nothing at all",
       numbered(1, 60),
       {closed, closed, closed, closed, closed, closed},
       {},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(codex_home());
    state_ = {};
    refused_ = {};
    reports_.clear();
    server().reset();
    std::string rollout;
    std::vector<std::string> all;
    std::map<std::string, std::size_t> line_of;  // where each message's line starts
    const auto append = [&](const std::vector<std::string>& messages) {
      for (const auto& text : messages) {
        line_of[text] = rollout.size();
        rollout += message_line("2025-01-01T00:00:00Z", text);
        all.push_back(text);
      }
    };
    append(c.messages);
    const auto path = write_rollout("sessions/s1.jsonl", rollout);
    write_catalog({catalog_line("s1", "sessions/s1.jsonl", "2025-01-01")});
    std::vector<standin::RecordedRequest> requests;
    for (const Pass& pass : c.passes) {
      if (!pass.more.empty()) {
        append(pass.more);
        write_rollout("sessions/s1.jsonl", rollout);
      }
      server().reset();
      server().refuse_bodies_over(pass.cap);
      if (pass.by_event) server().refuse_bodies_containing(refused_field);
      server().script(testing::kIngestPath,
                      std::vector(std::size_t(pass.scripted_413s), standin::Answer::text(413, "")));
      const std::size_t said_before = reports_.size();
      turn();
      for (auto& request : posts()) requests.push_back(std::move(request));
      const std::set<std::string> said(reports_.begin() + said_before, reports_.end());
      EXPECT_EQ(said.size(), reports_.size() - said_before) << "a line said twice in a pass";
    }

    std::map<std::string, int> taken;
    for (const auto& text : standin::taken_texts(requests)) ++taken[text];
    for (const auto& text : all) {
      const bool over = std::count(c.passed_over.begin(), c.passed_over.end(), text) > 0;
      const bool nothing_taken = c.most_taken == 0;
      EXPECT_EQ(taken.count(text), over || nothing_taken ? 0u : 1u) << text.substr(0, 20);
    }
    int most = 0;
    for (const auto& [text, times] : taken) most = std::max(most, times);
    EXPECT_EQ(most, c.most_taken);
    // Each event passed over is said once, where it lies; every other line points at an event
    // that waited.
    std::vector<std::string> said_over, expected_over;
    for (const auto& text : c.passed_over)
      expected_over.push_back(passed_over(path, line_of[text]));
    for (const auto& line : reports_) {
      if (line.starts_with("Passed over")) {
        said_over.push_back(line);
        continue;
      }
      const bool points_at_a_line = std::any_of(line_of.begin(), line_of.end(), [&](auto& at) {
        return line == held_back(path, at.second);
      });
      EXPECT_TRUE(points_at_a_line) << line;
    }
    EXPECT_EQ(said_over, expected_over);
    EXPECT_EQ(state_.sessions.at("s1").offset, c.most_taken == 0 ? 0u : rollout.size());
  }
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

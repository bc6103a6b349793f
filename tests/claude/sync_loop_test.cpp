// The Claude sync loop against the stand-in server: payloads, batches, cursors, the state file
// and the diagnostic lines, driven one turn at a time.
#include "claude/sync_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>

#include "claude/path_text.h"
#include "claude_fixture.h"
#include "ingest/sync_pacing.h"
#include "platform/files.h"

namespace tallowfen::testing {
namespace {
namespace fs = std::filesystem;
using standin::Answer;

Answer accepted(int events) {
  return Answer::json(
      200, R"({"projectId":"p","sessionId":"s","events":)" + std::to_string(events) + "}");
}
const Answer kRefused = Answer::json(401, R"({"error":"unauthorized"})");
const std::string kRefusedText = R"(API returned 401 Unauthorized: {"error":"unauthorized"})";

class ClaudeSync : public ClaudeFixture {};

TEST_F(ClaudeSync, PostsTheTranscriptAsOneExactPayload) {
  const fs::path app = home_ / "work/app";
  fs::create_directories(app / ".git");
  write_bytes(app / ".git/config", "[remote \"origin\"]\n\turl = https://h/app.git\n");
  const std::string line =
      R"({"type":"user","sessionId":"abc","version":"1.0.5","cwd":")" + app.string() +
      R"(","gitBranch":"main","timestamp":"2025-01-01T10:00:00.000Z","uuid":"u1","message":{"role":"user","content":"hello"}})"
      "\n";
  const fs::path path = transcript("a.jsonl", line);

  turn();

  const auto requests = posts();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(
      requests[0].body,
      R"({"metadata":{"session_id":"claude_abc","captured_at":"2025-01-01T10:00:00.000Z","cli_name":"claude","cli_version":"1.0.5","os":"linux"},)"
      R"("project_context":{"git_repo_url":"https://h/app.git","git_branch":"main","working_directory":")" +
          app.string() +
          R"("},"events":[{"type":"message","timestamp":"2025-01-01T10:00:00.000Z","data":{"role":"user","source":"claude","text":"hello","truncated":false,"uuid":"u1"}}]})");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tfk_test_key");
  EXPECT_EQ(offset_of(path), line.size());
  EXPECT_TRUE(reported_.empty());

  auto saved = read_text_file(state_file());
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(*saved, "{\n  \"version\": 0,\n  \"files\": {\n    " +
                        json::write_compact(json::Value(path.string())) +
                        ": {\n      \"offset\": " + std::to_string(line.size()) +
                        "\n    }\n  }\n}");
}

TEST_F(ClaudeSync, TranscriptWithoutTimesIsDatedByTheClock) {
  transcript("a.jsonl", R"({"type":"user","sessionId":"","message":{"content":"x"}})"
                        "\n");
  turn();
  ASSERT_EQ(posts().size(), 1u);
  EXPECT_EQ(
      posts()[0].body,
      R"({"metadata":{"session_id":"claude_","captured_at":"2025-01-02T03:04:05.123Z","cli_name":"claude","cli_version":"unknown","os":"linux"},)"
      R"("project_context":{},"events":[{"type":"message","timestamp":"2025-01-02T03:04:05.123Z","data":{"role":"user","source":"claude","text":"x","truncated":false,"uuid":null}}]})");
}

TEST_F(ClaudeSync, PostsInBatchesOfFifty) {
  const fs::path path = transcript("a.jsonl", numbered_lines(1, 120));
  turn();
  EXPECT_EQ(batch_sizes(), (std::vector<std::size_t>{50, 50, 20}));
  EXPECT_EQ(offset_of(path), fs::file_size(path));
  turn();  // nothing new
  EXPECT_EQ(posts().size(), 3u);
}

TEST_F(ClaudeSync, FiftyEventsMakeOnePost) {
  const fs::path path = transcript("a.jsonl", numbered_lines(1, 50) + "\n  \n");
  turn();
  EXPECT_EQ(batch_sizes(), (std::vector<std::size_t>{50}));
  // The blank lines after the post give no event: with nothing before them left to post, the
  // cursor passes them too.
  EXPECT_EQ(offset_of(path), fs::file_size(path));
}

TEST_F(ClaudeSync, LineSplitByAPostIsReadAgainWhenTheNextPostFails) {
  const std::string before = numbered_lines(1, 48);
  const std::string split = multi_line({"e1", "e2", "e3"});
  const fs::path path = transcript("a.jsonl", before + split + message_line("last"));
  server_.script(kIngestPath, {accepted(50), kRefused});

  turn();
  EXPECT_EQ(batch_sizes(), (std::vector<std::size_t>{50, 2}));
  // The first post held e1 and e2 only: the cursor stays at the start of their line.
  EXPECT_EQ(offset_of(path), before.size());
  EXPECT_EQ(reported_, (std::vector<std::string>{"Failed to ingest Claude transcript " +
                                                 path.string() + ": " + kRefusedText}));

  turn();
  const auto batches = posted_events();
  ASSERT_EQ(batches.size(), 3u);
  std::vector<std::string> resent;
  for (const auto& event : batches[2]) resent.push_back(event["data"]["text"]);
  EXPECT_EQ(resent, (std::vector<std::string>{"e1", "e2", "e3", "last"}));
  EXPECT_EQ(offset_of(path), fs::file_size(path));
}

TEST_F(ClaudeSync, LineWhoseLastEventFillsTheBatchIsPassed) {
  const std::string through = numbered_lines(1, 47) + multi_line({"e1", "e2", "e3"});
  const fs::path path = transcript("a.jsonl", through + message_line("last"));
  server_.script(kIngestPath, {accepted(50), kRefused});
  turn();
  EXPECT_EQ(offset_of(path), through.size());
  turn();
  EXPECT_EQ(batch_sizes(), (std::vector<std::size_t>{50, 1, 1}));
}

TEST_F(ClaudeSync, FailedSecondPostLeavesTheCursorAfterTheFirstBatch) {
  const fs::path path = transcript("a.jsonl", numbered_lines(1, 120));
  server_.script(kIngestPath, {accepted(50), kRefused});
  turn();
  EXPECT_EQ(batch_sizes(), (std::vector<std::size_t>{50, 50}));
  EXPECT_EQ(offset_of(path), numbered_lines(1, 50).size());
  turn();
  EXPECT_EQ(batch_sizes(), (std::vector<std::size_t>{50, 50, 50, 20}));
  EXPECT_EQ(posted_texts()[100], "m51");
}

std::string held_back(const fs::path& path, std::size_t at) {
  return "Held back an event of the line at byte " + std::to_string(at) + " of " + path.string() +
         " until the next pass: posted alone, it was refused as too large (413 Payload Too Large)";
}
std::string passed_over(const fs::path& path, std::size_t at) {
  return "Passed over an event of the line at byte " + std::to_string(at) + " of " + path.string() +
         ": posted alone, it was refused as too large (413 Payload Too Large)";
}

// A batch the server refuses as too large is posted again in halves, down to single events; an
// event refused alone waits, named by the transcript and the event's line, while the rest of its
// batch goes on. Refused in three passes that took other bodies, it is passed over, and the
// transcript goes on after it.
TEST_F(ClaudeSync, BatchTooLargeForTheServerIsPostedInHalves) {
  constexpr std::size_t kBodyCap = 7000;  // 25 short messages fit, 50 do not
  const std::string before = numbered_lines(1, 48);
  const std::string split = multi_line({"e1", "e2", "e3", "e4"});
  const std::string through = before + split + message_line("m49");
  const std::string rest = message_line(std::string(8000, 'x')) + numbered_lines(50, 51);
  const fs::path path = transcript("a.jsonl", through + rest);
  std::vector<std::string> accepted_texts;
  const auto capped_turn = [&] {
    server_.reset();
    server_.refuse_bodies_over(kBodyCap);
    turn();
    for (auto& text : standin::taken_texts(posts())) accepted_texts.push_back(std::move(text));
  };

  capped_turn();
  // The first batch ends after e2; the second (e3 to m51) goes down to the long message alone.
  EXPECT_EQ(batch_sizes(), (std::vector<std::size_t>{50, 25, 25, 6, 3, 3, 1, 2}));
  std::vector<std::string> expected;
  for (int i = 1; i <= 48; ++i) expected.push_back("m" + std::to_string(i));
  for (const char* text : {"e1", "e2", "e3", "e4", "m49", "m50", "m51"}) expected.push_back(text);
  EXPECT_EQ(accepted_texts, expected);
  EXPECT_EQ(reported_, (std::vector<std::string>{held_back(path, through.size())}));
  EXPECT_EQ(offset_of(path), through.size());

  capped_turn();
  capped_turn();
  EXPECT_EQ(reported_, (std::vector<std::string>{held_back(path, through.size()),
                                                 held_back(path, through.size()),
                                                 passed_over(path, through.size())}));
  EXPECT_EQ(offset_of(path), fs::file_size(path));
  for (int pass = 2; pass <= 3; ++pass) expected.insert(expected.end(), {"m50", "m51"});
  EXPECT_EQ(accepted_texts, expected) << "only the events after the long one, once a pass";
}

// An event refused for good among others of its line is told from them by its place in the
// line: it alone is passed over, and the line's other events arrive.
TEST_F(ClaudeSync, AnEventOfALineRefusedForGoodIsPassedOverAlone) {
  const std::string before = numbered_lines(1, 1);
  const fs::path path =
      transcript("a.jsonl", before + multi_line({"e1", "e2 holds a poisoned field", "e3"}) +
                                message_line("m2"));
  std::multiset<std::string> accepted_texts;
  for (int pass = 1; pass <= 3; ++pass) {
    server_.reset();
    server_.refuse_bodies_containing("poisoned");
    turn();
    for (auto& text : standin::taken_texts(posts())) accepted_texts.insert(std::move(text));
  }
  EXPECT_EQ(reported_, (std::vector<std::string>{held_back(path, before.size()),
                                                 held_back(path, before.size()),
                                                 passed_over(path, before.size())}));
  // The cursor stood at the line's start while its second event waited: e1 went again each pass.
  EXPECT_EQ(accepted_texts, (std::multiset<std::string>{"m1", "e1", "e1", "e1", "e3", "e3", "e3",
                                                        "m2", "m2", "m2"}));
  EXPECT_EQ(offset_of(path), fs::file_size(path));
}

// A server that refuses every body for a pass costs no event: each transcript's batch stops after
// two events refused alone, which wait (a line for each), and the pass after the cap is lifted
// posts every event.
TEST_F(ClaudeSync, AServerRefusingEveryBodyForAPassCostsNoEvent) {
  const fs::path a = transcript("a.jsonl", numbered_lines(1, 60));
  const fs::path b = transcript("b.jsonl", multi_line({"e1", "e2"}));
  server_.refuse_bodies_over(100);  // below any single event
  turn();
  std::vector<std::string> held = {held_back(a, 0), held_back(a, message_line("m1").size()),
                                   held_back(b, 0), held_back(b, 0)};
  std::sort(held.begin(), held.end());
  std::sort(reported_.begin(), reported_.end());
  EXPECT_EQ(reported_, held);
  EXPECT_EQ(offset_of(a), 0u);
  EXPECT_EQ(offset_of(b), 0u);

  server_.reset();  // the cap is lifted
  reported_.clear();
  turn();
  std::vector<std::string> texts = posted_texts();
  std::sort(texts.begin(), texts.end());
  std::vector<std::string> expected = {"e1", "e2"};
  for (int i = 1; i <= 60; ++i) expected.push_back("m" + std::to_string(i));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(texts, expected);
  EXPECT_TRUE(reported_.empty()) << "nothing passed over";
  EXPECT_EQ(offset_of(a), fs::file_size(a));
  EXPECT_EQ(offset_of(b), fs::file_size(b));
}

// The cursor never passes an event that was not accepted: a half that ends inside a line leaves
// it at that line's start, so when the other half fails the line is read again whole.
TEST_F(ClaudeSync, HalfEndingInsideALineLeavesTheCursorAtItsStart) {
  constexpr std::size_t kBodyCap = 7000;  // 25 short messages fit, 50 do not
  server_.refuse_bodies_over(kBodyCap);
  const std::string before = numbered_lines(1, 23);
  const fs::path path =
      transcript("a.jsonl", before + multi_line({"e1", "e2", "e3"}) + numbered_lines(24, 50));
  server_.script(kIngestPath, {accepted(25), kRefused});
  turn();
  // 50 refused; its first half ends with e2 and is accepted, its second (e3 on) is refused.
  EXPECT_EQ(batch_sizes(), (std::vector<std::size_t>{50, 25, 25}));
  EXPECT_EQ(offset_of(path), before.size());
  EXPECT_EQ(reported_, (std::vector<std::string>{"Failed to ingest Claude transcript " +
                                                 path.string() + ": " + kRefusedText}));

  server_.reset();  // no cap any more
  turn();
  const auto again = posted_events();
  ASSERT_EQ(again.size(), 1u);
  ASSERT_EQ(again[0].size(), 30u);
  EXPECT_EQ(again[0][0]["data"]["text"], "e1");
  EXPECT_EQ(offset_of(path), fs::file_size(path));
}

// A transcript whose first line is a write cut short, or starts with a byte-order mark, is read
// all the same: its header comes from the lines that parse, and the bad line is passed over.
TEST_F(ClaudeSync, BadFirstLineCostsOnlyItself) {
  const std::string cut = message_line("cut").substr(0, 30) + "\n";
  const std::string bom = "\xEF\xBB\xBF" + message_line("bom");
  for (const std::string& first : {cut, bom}) {
    server_.reset();
    const fs::path path =
        transcript(first == cut ? "cut.jsonl" : "bom.jsonl", first + numbered_lines(1, 2));
    turn();
    const auto requests = posts();
    ASSERT_EQ(requests.size(), 1u) << first;
    EXPECT_EQ(json::parse(requests[0].body).value()["metadata"]["session_id"], "claude_s1");
    EXPECT_EQ(posted_texts(), (std::vector<std::string>{"m1", "m2"})) << first;
    EXPECT_EQ(offset_of(path), fs::file_size(path));
  }
  EXPECT_TRUE(reported_.empty());
}

TEST_F(ClaudeSync, UnfinishedLastLineWaitsForItsLineEnd) {
  const std::string late = message_line("late");
  const fs::path path = transcript("a.jsonl", numbered_lines(1, 3) + late.substr(0, 40));
  turn();
  EXPECT_EQ(batch_sizes(), (std::vector<std::size_t>{3}));
  EXPECT_EQ(offset_of(path), numbered_lines(1, 3).size());
  EXPECT_TRUE(reported_.empty());

  append(path, late.substr(40));
  turn();
  EXPECT_EQ(posted_texts(), (std::vector<std::string>{"m1", "m2", "m3", "late"}));
  EXPECT_EQ(offset_of(path), fs::file_size(path));
}

TEST_F(ClaudeSync, LastLineCutInsideACharacterWaits) {
  const std::string accented = message_line("caf\xC3\xA9!");
  const std::size_t cut = accented.find("\xC3") + 1;
  const fs::path path = transcript("a.jsonl", numbered_lines(1, 2) + accented.substr(0, cut));
  turn();
  EXPECT_TRUE(reported_.empty());
  EXPECT_EQ(batch_sizes(), (std::vector<std::size_t>{2}));
  EXPECT_EQ(offset_of(path), numbered_lines(1, 2).size());

  append(path, accented.substr(cut));
  turn();
  EXPECT_EQ(posted_texts(), (std::vector<std::string>{"m1", "m2", "caf\xC3\xA9!"}));
}

TEST_F(ClaudeSync, WholeLastLineWithoutLineEndIsTakenOnce) {
  std::string last = message_line("whole");
  last.pop_back();
  const fs::path path = transcript("a.jsonl", last);
  turn();
  EXPECT_EQ(offset_of(path), last.size());
  append(path, "\n" + message_line("next"));
  turn();
  EXPECT_EQ(posted_texts(), (std::vector<std::string>{"whole", "next"}));
}

TEST_F(ClaudeSync, CompleteLineOfBadBytesIsPassedOver) {
  const fs::path path = transcript(
      "a.jsonl", message_line("m1") + "{\"type\":\"user\",\"message\":{\"content\":\"\xFF\"}}\n" +
                     message_line("m2"));
  turn();
  EXPECT_TRUE(reported_.empty());
  EXPECT_EQ(posted_texts(), (std::vector<std::string>{"m1", "m2"}));
  EXPECT_EQ(offset_of(path), fs::file_size(path));
}

TEST_F(ClaudeSync, CrLfAndBlankLinesCountTheirBytes) {
  std::string crlf = message_line("m1");
  crlf.insert(crlf.size() - 1, "\r");
  const fs::path path = transcript("a.jsonl", crlf + "\n\r\n   \n" + "not json\n" + crlf);
  turn();
  EXPECT_EQ(posted_texts(), (std::vector<std::string>{"m1", "m1"}));
  EXPECT_EQ(offset_of(path), fs::file_size(path));
}

TEST_F(ClaudeSync, CursorAtTheEndReadsNothingAndPastTheEndRereads) {
  const std::string text = numbered_lines(1, 2);
  const fs::path path = transcript("a.jsonl", text);
  state_.files[path.string()].offset = text.size();
  turn();
  EXPECT_TRUE(posts().empty());
  EXPECT_EQ(offset_of(path), text.size());

  state_.files[path.string()].offset = text.size() + 1000;  // the file was cut short
  server_.script(kIngestPath, {kRefused});
  turn();
  EXPECT_EQ(offset_of(path), 0u);  // the content behind it is gone, whatever the post did
  turn();
  EXPECT_EQ(posted_texts(), (std::vector<std::string>{"m1", "m2", "m1", "m2"}));
  EXPECT_EQ(offset_of(path), text.size());
}

// The transcript is cut below its cursor to lines that give no event, and then grows past the
// old cursor: every line written after the cut is posted.
TEST_F(ClaudeSync, CutTranscriptThatGrowsPastTheOldCursorLosesNothing) {
  const std::string posted = numbered_lines(1, 10);
  const fs::path path = transcript("a.jsonl", posted);
  turn();
  ASSERT_EQ(offset_of(path), posted.size());

  std::string progress;
  for (int i = 0; i < 3; ++i) {
    progress += R"({"type":"progress","sessionId":"s1","data":")" + std::string(300, 'p') + "\"}\n";
  }
  write_bytes(path, progress);
  turn();
  EXPECT_EQ(offset_of(path), progress.size()) << "back to the start, then past the lines";
  EXPECT_EQ(*read_text_file(state_file()), render_claude_state(state_)) << "saved so";

  const std::string appended = numbered_lines(11, 16);
  ASSERT_GT(progress.size() + appended.size(), posted.size());
  append(path, appended);
  turn();
  std::vector<std::string> texts = posted_texts();
  ASSERT_GE(texts.size(), 10u);
  texts.erase(texts.begin(), texts.begin() + 10);
  EXPECT_EQ(texts, (std::vector<std::string>{"m11", "m12", "m13", "m14", "m15", "m16"}));
  EXPECT_EQ(offset_of(path), fs::file_size(path));
}

TEST_F(ClaudeSync, NewTranscriptKeepsItsCursorWhenThePostFails) {
  const fs::path path = transcript("a.jsonl", numbered_lines(1, 1));
  server_.script(kIngestPath, {kRefused});
  turn();
  EXPECT_EQ(offset_of(path), 0u);
  auto saved = read_text_file(state_file());
  ASSERT_TRUE(saved.ok());
  EXPECT_NE(saved->find(": {\n      \"offset\": 0\n"), std::string::npos) << *saved;
}

TEST_F(ClaudeSync, VisitsTheTwentyNewestAndSkipsUnreadableHeaders) {
  const auto now = fs::file_time_type::clock::now();
  std::vector<fs::path> paths;
  for (int i = 0; i < 21; ++i) {
    // Transcript 0 is the newest, 20 the oldest; transcript 5 has no header.
    const std::string body = i == 5 ? std::string("not json\n") : numbered_lines(i, i);
    paths.push_back(transcript("t" + std::to_string(i) + ".jsonl", body));
    fs::last_write_time(paths.back(), now - std::chrono::minutes(i));
  }
  turn();
  EXPECT_EQ(posts().size(), 19u);
  EXPECT_EQ(state_.files.size(), 19u);
  EXPECT_FALSE(state_.files.contains(paths[5].string()));
  EXPECT_FALSE(state_.files.contains(paths[20].string()));
  EXPECT_EQ(posted_texts().front(), "m0");
}

TEST_F(ClaudeSync, NamesSharingOneKeyAreVisitedOncePerPass) {
  // Both names turn into the same key text ("\uFFFD.jsonl"); only the newer one is read.
  const auto now = fs::file_time_type::clock::now();
  const auto newer = transcript("\xff.jsonl", numbered_lines(0, 0));
  const auto older = transcript("\xfe.jsonl", numbered_lines(1, 3));  // longer than the newer
  fs::last_write_time(newer, now);
  fs::last_write_time(older, now - std::chrono::minutes(1));
  turn();
  EXPECT_EQ(posts().size(), 1u);
  ASSERT_EQ(state_.files.size(), 1u);
  EXPECT_EQ(state_.files.begin()->second.offset, fs::file_size(newer));
  EXPECT_EQ(posted_texts(), std::vector<std::string>{"m0"});
}

// A linked project folder and a linked transcript lead to files already listed: each file is
// read once per pass, under one cursor, and its other paths take none of the twenty slots.
TEST_F(ClaudeSync, AFileReachedByManyPathsIsVisitedOnceAndTakesOneSlot) {
  const auto now = fs::file_time_type::clock::now();
  std::vector<std::string> expected;
  for (int i = 0; i < 20; ++i) {
    const std::string number = std::to_string(i);
    const auto path = transcript("t" + number + ".jsonl", numbered_lines(i, i), "p1");
    fs::last_write_time(path, now - std::chrono::minutes(i));
    expected.push_back("m" + number);
  }
  fs::create_directory_symlink(projects() / "p1", projects() / "alias");
  fs::create_symlink(projects() / "p1/t0.jsonl", projects() / "p1/link.jsonl");

  turn();
  EXPECT_EQ(state_.files.size(), 20u);
  std::vector<std::string> texts = posted_texts();
  std::sort(texts.begin(), texts.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(texts, expected);

  turn();  // nothing new, through any path
  EXPECT_EQ(posts().size(), 20u);
}

TEST_F(ClaudeSync, KeysAreThePathsAsListedUnderConfigClaude) {
  const fs::path path = home_ / ".config/claude/projects/p/a.jsonl";
  fs::create_directories(path.parent_path());
  write_bytes(path, numbered_lines(1, 1));
  turn();
  ASSERT_EQ(state_.files.size(), 1u);
  EXPECT_EQ(state_.files.begin()->first,
            home_.path().string() + "/.config/claude/projects/p/a.jsonl");
}

TEST_F(ClaudeSync, NoCredentialsMeansNoPassAndNoStateWrite) {
  transcript("a.jsonl", numbered_lines(1, 1));
  stored_.reset();
  turn();
  EXPECT_EQ(credential_reads_, 1);
  EXPECT_TRUE(posts().empty());
  EXPECT_TRUE(state_.files.empty());
  EXPECT_FALSE(fs::exists(state_file()));
}

TEST_F(ClaudeSync, StateIsWrittenAfterAPassWithoutTranscripts) {
  turn();  // no Claude root at all
  EXPECT_EQ(*read_text_file(state_file()), "{\n  \"version\": 0,\n  \"files\": {}\n}");
  fs::remove(state_file());
  fs::create_directories(projects());
  turn();  // a root without transcripts
  EXPECT_TRUE(fs::exists(state_file()));
}

// A state that cannot be saved is said once per pass, naming the file; the cursors stay in
// memory and reach the file at the first pass that can save them.
TEST_F(ClaudeSync, StateThatCannotBeSavedIsReportedAfterEveryPass) {
  const fs::path path = transcript("a.jsonl", numbered_lines(1, 2));
  fs::create_directories(state_file());  // a folder holds the file's name
  const std::string line = "Failed to save Claude ingest state to " + state_file().string() +
                           ": Failed to write state: Is a directory (os error 21)";
  turn();
  EXPECT_EQ(reported_, std::vector<std::string>{line});
  EXPECT_EQ(posted_texts(), (std::vector<std::string>{"m1", "m2"}));
  turn();
  EXPECT_EQ(reported_, (std::vector<std::string>{line, line}));
  EXPECT_EQ(posts().size(), 1u) << "the cursor held in memory";
  EXPECT_EQ(
      std::distance(fs::directory_iterator(state_file().parent_path()), fs::directory_iterator()),
      1)
      << "no temporary file is left behind";

  fs::remove(state_file());
  turn();
  EXPECT_EQ(reported_.size(), 2u);
  EXPECT_EQ(load_claude_state().files, state_.files);
  EXPECT_EQ(offset_of(path), fs::file_size(path));
}

// A file name cannot forge a line of the program's: a transcript whose name holds a line feed,
// and whose post is refused, is reported on standard error in one line, the line feed escaped.
TEST_F(ClaudeSync, FileNameWithALineFeedStaysInItsOneLine) {
  transcript("a\nCodex sync failed: forged.jsonl", numbered_lines(1, 1));
  server_.script(kIngestPath, {kRefused});
  auto seams = sync_seams();
  seams.report = write_diagnostic_line;
  ::testing::internal::CaptureStderr();
  claude_sync_turn("http://127.0.0.1:9/unused-default", state_, refused_, seams);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Failed to ingest Claude transcript " + (projects() / "p").string() +
                "/a\\nCodex sync failed: forged.jsonl: " + kRefusedText + "\n");
}

TEST_F(ClaudeSync, StoredBaseWinsEvenWhenEmpty) {
  transcript("a.jsonl", numbered_lines(1, 1));
  stored_ = credentials(std::nullopt);
  // No stored apiBase: the default base is used.
  claude_sync_turn(server_.base_url(), state_, refused_, sync_seams());
  EXPECT_EQ(posts().size(), 1u);

  transcript("b.jsonl", numbered_lines(2, 2));
  stored_ = credentials("");
  claude_sync_turn(server_.base_url(), state_, refused_, sync_seams());
  EXPECT_EQ(posts().size(), 1u);
  ASSERT_EQ(reported_.size(), 1u);
  EXPECT_TRUE(reported_[0].starts_with("Failed to ingest Claude transcript " +
                                       (projects() / "p/b.jsonl").string() +
                                       ": HTTP request failed: "))
      << reported_[0];
}

struct StopLoop {};

TEST_F(ClaudeSync, LoopLoadsTheStateOnceAndSleepsBetweenTurns) {
  const std::string text = numbered_lines(1, 2);
  const fs::path path = transcript("a.jsonl", text);
  ClaudeIngestState saved;
  saved.version = 3;
  saved.files[path.string()].offset = text.size();
  ASSERT_TRUE(save_claude_state(saved).ok());

  std::vector<std::string> file_at_sleep;
  auto seams = sync_seams();
  seams.sleep = [&](std::chrono::seconds duration) {
    sleeps_.push_back(duration);
    file_at_sleep.push_back(read_text_file(state_file()).value());
    // A hand edit while the loop runs is neither read nor kept.
    write_bytes(state_file(), R"({"version":9,"files":{}})");
    if (sleeps_.size() == 2) throw StopLoop{};
  };
  EXPECT_THROW(claude_sync_loop("http://127.0.0.1:9", seams), StopLoop);
  EXPECT_EQ(sleeps_, (std::vector<std::chrono::seconds>{SYNC_INTERVAL, SYNC_INTERVAL}));
  EXPECT_EQ(credential_reads_, 2);
  EXPECT_TRUE(posts().empty());  // both turns started from the loaded cursor at the end
  EXPECT_EQ(file_at_sleep,
            (std::vector<std::string>{render_claude_state(saved), render_claude_state(saved)}));
}

// Whatever escapes a turn is reported once and the loop goes on: here the credential store
// throws at the first turn.
TEST_F(ClaudeSync, LoopReportsATurnThatThrowsAndGoesOn) {
  transcript("a.jsonl", numbered_lines(1, 1));
  auto seams = sync_seams();
  seams.load_credentials = [&]() -> LoadCredentialsResult {
    if (++credential_reads_ == 1) throw std::runtime_error("the store went away");
    return LoadCredentialsResult{*stored_, CredentialLocation::kFallback};
  };
  seams.sleep = [&](std::chrono::seconds duration) {
    sleeps_.push_back(duration);
    if (sleeps_.size() == 2) throw StopLoop{};
  };
  EXPECT_THROW(claude_sync_loop("http://127.0.0.1:9", seams), StopLoop);
  EXPECT_EQ(reported_, std::vector<std::string>{"Claude sync failed: the store went away"});
  EXPECT_EQ(sleeps_.size(), 2u);
  EXPECT_EQ(posted_texts(), std::vector<std::string>{"m1"});
}

TEST_F(ClaudeSync, LoopWithoutCredentialsOnlyReadsAndSleeps) {
  transcript("a.jsonl", numbered_lines(1, 1));
  stored_.reset();
  auto seams = sync_seams();
  seams.sleep = [&](std::chrono::seconds duration) {
    sleeps_.push_back(duration);
    if (sleeps_.size() == 3) throw StopLoop{};
  };
  EXPECT_THROW(claude_sync_loop("http://127.0.0.1:9", seams), StopLoop);
  EXPECT_EQ(credential_reads_, 3);
  EXPECT_EQ(sleeps_.size(), 3u);
  EXPECT_TRUE(posts().empty());
  EXPECT_FALSE(fs::exists(state_file()));
}

}  // namespace
}  // namespace tallowfen::testing

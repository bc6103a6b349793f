/*
 * Drives the two Codex commands against a local server the fixture runs: one sends a fixed test
 * session, the other ingests the newest Codex session once. Credentials live in the fallback file
 * under the temporary data folder. Each test stores a record unless it checks the no-credentials
 * path, scripts the server's answers, and then checks both the command's returned text or error
 * and the exact requests the server saw. Together the tests pin the order in which ingest errors
 * are reported, how ingest batches and restarts at byte zero, and how refused events are passed
 * over or turned into an error.
 */
#include "codex/commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "credentials/credential_store.h"
#include "standin_fixture.h"

namespace tallowfen {
namespace {

using testing::catalog_line;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::message_lines;
using testing::texts;

// The real credential store with the desktop vault out of reach, so records go to the
// fallback file in the temporary data folder.
class CodexCommandsTest : public testing::CodexServerFixture {
 protected:
  // Call this before any command that needs a record. If the save fails or lands anywhere but the
  // fallback file, the assertions mark the test failed, because later checks assume that file
  // holds the record.
  void store_credentials() {
    // The stored apiBase points nowhere: the commands must use their argument.
    StoredCredentials record{testing::kApiKey, std::string("http://127.0.0.1:1"), "org_1",
                             std::string("Org"), "2025-01-01T00:00:00.000Z"};
    auto saved = save_credentials(record);
    ASSERT_TRUE(saved) << saved.error();
    ASSERT_EQ(*saved, CredentialLocation::kFallback);
  }

  // Held for the fixture's whole lifetime, so every test in this class runs without the vault,
  // including those that never store a record.
  testing::ScopedEnv no_vault_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"};
};

TEST_F(CodexCommandsTest, NothingStoredMeansAnErrorAndNothingSent) {
  write_catalog({catalog_line("s", "s.jsonl", "1")});
  write_rollout("s.jsonl", message_lines(1));
  // The unary plus turns each captureless lambda into a plain function pointer, so both fit one
  // initializer list and share the loop. Both commands must fail with the same message.
  for (auto* command : {+[](std::string_view base) { return send_test_session(base); },
                        +[](std::string_view base) { return test_ingest_codex(base); }}) {
    auto answer = command(base());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "No credentials stored. Please connect first.");
  }
  // Checked after both commands have run: neither may contact the server while no record exists.
  EXPECT_THAT(server().requests(), IsEmpty());
}

TEST_F(CodexCommandsTest, TestSessionPostsOneMessageAndReportsTheServersAnswer) {
  store_credentials();
  server().script(
      testing::kIngestPath,
      {standin::Answer::json(200, R"({"projectId":"proj_9","sessionId":"srv_1","events":1})")});
  // The tests start from the default seams and replace only the clock. This fixes the id and the
  // timestamps: 1738314307042 ms gives agent_test_1738314307042 and 2025-01-31T09:05:07.042Z in
  // the body below.
  CodexCommandSeams seams = default_codex_command_seams();
  seams.now_millis = [] { return std::int64_t{1738314307042}; };
  // The base is given with three trailing slashes. The single post still reaches the scripted
  // ingest path, which shows the slashes are dropped.
  auto answer = send_test_session(base() + "///", seams);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "\u2713 Sent test session srv_1 to project proj_9 (1 events)");
  ASSERT_EQ(posts().size(), 1u);
  EXPECT_EQ(posts()[0].header("Authorization"), "Bearer tfk_test_key");
  // The body is compared byte for byte, so member order, the fixed metadata and the one system
  // message are all pinned.
  EXPECT_EQ(posts()[0].body,
            R"({"metadata":{"session_id":"agent_test_1738314307042",)"
            R"("captured_at":"2025-01-31T09:05:07.042Z","cli_name":"tallowfen-agent",)"
            R"("cli_version":"0.1.0","os":"linux"},"project_context":{},"events":[{"type":)"
            R"("message","timestamp":"2025-01-31T09:05:07.042Z","data":{"role":"system",)"
            R"("source":"agent","text":"Tallowfen Agent connected successfully. This is a test )"
            R"(session."}}]})");
}

TEST_F(CodexCommandsTest, TestSessionErrorIsThePostsErrorUnchanged) {
  store_credentials();
  server().script(testing::kIngestPath, {standin::Answer::text(403, "no entry")});
  auto answer = send_test_session(base());
  ASSERT_FALSE(answer);
  // The answer's body follows the status code and reason with no extra wording from the command.
  EXPECT_EQ(answer.error(), "API returned 403 Forbidden: no entry");
}

TEST_F(CodexCommandsTest, TestIngestErrorsInOrder) {
  store_credentials();
  // Each step changes the Codex home just enough to get past the previous error, so the messages
  // come out in the order the command checks them.
  auto error = [&] {
    auto answer = test_ingest_codex(base());
    return answer ? "answered: " + *answer : answer.error();
  };
  EXPECT_EQ(error(), "Codex sessions not found under ~/.code");

  // A folder sits where the catalog file belongs. The home now exists, but reading the catalog
  // fails with the OS error text.
  std::filesystem::create_directories(codex_home() / "sessions" / "index" / "catalog.jsonl");
  EXPECT_EQ(error(), "Failed to read catalog: Is a directory (os error 21)");
  std::filesystem::remove_all(codex_home());

  // Both entries are filtered out, one for a non-cli source and one marked deleted, which leaves
  // no usable session.
  write_catalog({catalog_line("ide", "a.jsonl", "1", R"("session_source":"vscode")"),
                 catalog_line("gone", "a.jsonl", "1", R"("deleted":true)")});
  EXPECT_EQ(error(), "No Codex sessions found");

  // Only the newest entry is looked at, even when an older one has its file.
  write_rollout("old.jsonl", message_lines(1));
  write_catalog({catalog_line("old", "old.jsonl", "2025-01-01"),
                 catalog_line("new", "new.jsonl", "2025-02-01")});
  EXPECT_EQ(error(), "Codex rollout file not found");

  // A folder at the newest entry's rollout path makes the read fail instead of the lookup.
  std::filesystem::create_directories(codex_home() / "new.jsonl");
  EXPECT_EQ(error(), "Failed to read rollout file: Is a directory (os error 21)");
  std::filesystem::remove(codex_home() / "new.jsonl");

  write_rollout("new.jsonl", message_lines(3));
  server().script(testing::kIngestPath, {standin::Answer::json(422, "{}")});
  EXPECT_EQ(error(), "API returned 422 Unprocessable Entity: {}");
  // Only one request reaches the server in the whole test: no earlier step sends anything, and the
  // 422 answer ends the ingest.
  EXPECT_THAT(server().requests(), ::testing::SizeIs(1));
}

TEST_F(CodexCommandsTest, TestIngestPostsTheNewestSessionFromByteZeroEveryTime) {
  store_credentials();
  write_rollout("old.jsonl", message_lines(5, 100));
  write_rollout("new.jsonl", message_lines(51));
  write_catalog({catalog_line("old", "old.jsonl", "2025-01-01"),
                 catalog_line("new", "new.jsonl", "2025-02-01")});
  // Two runs with the same answer show that ingest keeps no position between runs.
  for (int run = 1; run <= 2; ++run) {
    auto answer = test_ingest_codex(base());
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "\u2713 Ingested 51 Codex events");
  }
  // There are four posts in all, two per run, with the 51 messages split as texts(1, 50) then
  // texts(51, 51).
  EXPECT_THAT(posted_texts(),
              ElementsAre(texts(1, 50), texts(51, 51), texts(1, 50), texts(51, 51)));
  // Every post names the session as codex_ followed by the newest catalog entry's session id.
  EXPECT_THAT(posted_sessions(), ::testing::Each("codex_new"));
  // The sync loop's state is neither read nor written.
  EXPECT_FALSE(std::filesystem::exists(state_file()));
}

TEST_F(CodexCommandsTest, TestIngestWithNothingToSendOrNothingAccepted) {
  store_credentials();
  const char* none = "No new Codex transcript events were found to ingest.";
  // A newest session without events; an older one has events but is never touched.
  write_rollout("old.jsonl", message_lines(2));
  // The newest rollout holds an unparsable line and an event_msg line, and neither yields an
  // event. The command still succeeds, with the none text and no post.
  write_rollout("new.jsonl", "not json\n" + testing::rollout_line("t", "event_msg", {{"a", 1}}));
  write_catalog({catalog_line("old", "old.jsonl", "2025-01-01"),
                 catalog_line("new", "new.jsonl", "2025-02-01")});
  EXPECT_EQ(test_ingest_codex(base()).value(), none);
  EXPECT_THAT(posts(), IsEmpty());

  // Accepted posts that the server counts as 0 events.
  write_rollout("new.jsonl", message_lines(2));
  // The server accepts the post but counts zero events. This is also reported as nothing ingested,
  // after exactly one post.
  server().script(testing::kIngestPath, {accepted(0)});
  EXPECT_EQ(test_ingest_codex(base()).value(), none);
  EXPECT_EQ(posts().size(), 1u);

  // A server that refuses one event among the rest: every other event is tried once and counted,
  // and the refused one is passed over with a line on standard error.
  const std::string before = message_lines(9);
  // Nine clean messages, then the poisoned one starting at byte before.size(), then messages 10 to
  // 59: 59 good events in all.
  const auto path = write_rollout(
      "new.jsonl", before + testing::message_line("2025-01-01T00:00:00Z", "a poisoned field") +
                       message_lines(50, 10));
  server().reset();
  server().refuse_bodies_containing("poisoned");
  // The record is read before standard error is watched: the store says where it found it.
  CodexCommandSeams seams = default_codex_command_seams();
  // The lambda holds a copy of the record taken now and returns it on each call, so no store read
  // happens while standard error is captured.
  seams.load_credentials = [loaded = load_credentials()] { return loaded; };
  ::testing::internal::CaptureStderr();
  auto answer = test_ingest_codex(base(), seams);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer.value(), "\u2713 Ingested 59 Codex events");
  // The byte in the message is the offset where the refused line starts, which is the total size
  // of the nine lines before it.
  EXPECT_EQ(said, "Passed over an event of the line at byte " + std::to_string(before.size()) +
                      " of " + path.string() +
                      ": posted alone, it was refused as too large (413 Payload Too Large)\n");
  // The server took messages 1 to 59, each exactly once.
  EXPECT_EQ(standin::taken_texts(posts()), texts(1, 59)) << "every other event, once";

  // Nothing accepted because the server refused even single events as too large: an error.
  server().reset();
  // Every body over 100 bytes is refused, so each single event is refused too. With nothing
  // accepted, the command returns an error instead of passing events over.
  server().refuse_bodies_over(100);
  auto refused = test_ingest_codex(base());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "No Codex events were accepted: the server refused even a single event as too large "
            "(413 Payload Too Large)");
}

// Only .codex has a catalog here, so the command uses it in place of the default .code home.
TEST_F(CodexCommandsTest, TestIngestUsesDotCodexWhenItAloneHasACatalog) {
  store_credentials();
  write_rollout("s.jsonl", message_lines(2), ".codex");
  write_catalog({catalog_line("s", "s.jsonl", "1")}, ".codex");
  EXPECT_EQ(test_ingest_codex(base()).value(), "\u2713 Ingested 2 Codex events");
}

}  // namespace
}  // namespace tallowfen

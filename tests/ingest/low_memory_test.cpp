// Memory that runs out while a line is read is a failure of that file for the pass, never a
// line passed over and never the end of a loop: the probe runs one real turn with too little
// address space for the long line, and a later turn with enough memory posts everything.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "claude/sync_loop.h"
#include "codex/standin_fixture.h"
#include "codex/sync_loop.h"

namespace tallowfen::testing {
namespace {

using ::testing::HasSubstr;

constexpr std::size_t kMiB = 1024 * 1024;
// Room the probe has beyond what it holds at the start: enough for a line of 40 MiB in the
// reader's buffer, not for its text decoded beside it.
constexpr int kHeadroomMiB = 80;

struct ProbeRun {
  int status;
  std::string output;
};

class LowMemoryTest : public CodexServerFixture {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit allows";
#endif
    CodexServerFixture::SetUp();
  }

  ProbeRun probe(const char* source) {
    const std::string command = std::string(LOW_MEMORY_PROBE) + " " + source + " " + base() + " " +
                                std::to_string(kHeadroomMiB);
    FILE* pipe = ::popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::string output;
    char chunk[4096];
    while (pipe && std::fgets(chunk, sizeof chunk, pipe)) output += chunk;
    const int status = pipe ? ::pclose(pipe) : -1;
    return {status, output};
  }

  SyncSeams seams() {
    SyncSeams s = default_sync_seams();
    s.load_credentials = [this] {
      return LoadCredentialsResult{
          StoredCredentials{kApiKey, base(), "org", std::nullopt, "2025-01-01T00:00:00.000Z"},
          CredentialLocation::kFallback};
    };
    s.report = [this](std::string_view line) { reported_.emplace_back(line); };
    return s;
  }

  // The lengths of the texts of every message event posted, in order.
  std::vector<std::size_t> posted_text_sizes() const {
    std::vector<std::size_t> sizes;
    for (const auto& request : posts()) {
      const json::Value body = json::parse(request.body).value();
      for (const auto& event : body["events"]) {
        sizes.push_back(event["data"]["text"].get_ref<const std::string&>().size());
      }
    }
    return sizes;
  }

  std::vector<std::string> reported_;
  RefusedEvents refused_;
};

TEST_F(LowMemoryTest, ACodexLineThatDoesNotFitFailsItsFileForThePass) {
  struct Case {
    const char* name;
    std::size_t text_bytes;
  } cases[] = {
      {"the line fits, its decoded text does not", 40 * kMiB},
      {"the line itself does not fit", 70 * kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server().reset();
    std::filesystem::remove_all(home());
    std::filesystem::remove_all(data_home());
    const std::string big = message_line("t", std::string(c.text_bytes, 'b'));
    write_rollout("sessions/big.jsonl", message_lines(1) + big + message_lines(1, 3));
    write_rollout("sessions/small.jsonl", message_lines(2, 1));
    write_catalog({catalog_line("small", "sessions/small.jsonl", "2025-01-01"),
                   catalog_line("big", "sessions/big.jsonl", "2025-01-02")});

    const ProbeRun run = probe("codex");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("Failed to ingest Codex session big: Failed to read "
                                      "rollout file: memory ran out"));
    // The big file's cursor did not move; the next session was still visited.
    CodexIngestState after = load_codex_state();
    EXPECT_EQ(after.sessions.at("big").offset, 0u);
    EXPECT_EQ(after.sessions.at("small").offset,
              std::filesystem::file_size(codex_home() / "sessions/small.jsonl"));
    EXPECT_EQ(posted_text_sizes(), (std::vector<std::size_t>{9, 9}));

    // With memory enough, the next turn posts the big file whole, its long line included.
    server().reset();
    codex_sync_turn(base(), after, refused_, seams());
    EXPECT_THAT(reported_, ::testing::IsEmpty());
    EXPECT_EQ(posted_text_sizes(), (std::vector<std::size_t>{9, 20000, 9}));
  }
}

TEST_F(LowMemoryTest, AClaudeHeaderThatDoesNotFitFailsItsTranscriptForThePass) {
  const auto path = home() / ".claude/projects/p/t.jsonl";
  std::filesystem::create_directories(path.parent_path());
  // The header scan keeps only a few members of a line, but must hold the line itself.
  const json::Value line = {{"type", "user"},
                            {"sessionId", "s1"},
                            {"message", {{"content", std::string(70 * kMiB, 'c')}}}};
  write_bytes(path, json::write_compact(line) + "\n");

  const ProbeRun run = probe("claude");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("Failed to ingest Claude transcript " + path.string() +
                                    ": Failed to read transcript file: memory ran out"));
  EXPECT_TRUE(load_claude_state().files.empty()) << "no cursor before a header was read";
  EXPECT_THAT(posted_text_sizes(), ::testing::IsEmpty());

  ClaudeIngestState state = load_claude_state();
  claude_sync_turn(base(), state, refused_, seams());
  EXPECT_THAT(reported_, ::testing::IsEmpty());
  EXPECT_EQ(posted_text_sizes(), (std::vector<std::size_t>{20000}));
}

}  // namespace
}  // namespace tallowfen::testing

// A home folder with Claude Code transcripts, a data folder for the state file, and the stand-in
// server, for the tests that run the Claude source end to end.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "claude/sync_loop.h"
#include "claude/test_ingest.h"
#include "json/json.h"
#include "server/standin.h"
#include "support/temp_dir.h"

namespace tallowfen::testing {

inline constexpr std::int64_t kClock = 1735787045123;  // 2025-01-02T03:04:05.123Z
inline constexpr const char* kIngestPath = "/api/sessions/ingest";

class ClaudeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.start().ok());
    stored_ = credentials(server_.base_url());
  }

  std::filesystem::path projects() const { return home_ / ".claude/projects"; }
  std::filesystem::path state_file() const {
    return home_ / "data/tallowfen/agent/claude-ingest-state.json";
  }

  // Writes `bytes` as the transcript `project/name` (replacing it), returning its path.
  std::filesystem::path transcript(const std::string& name, std::string_view bytes,
                                   const std::string& project = "p") {
    const auto path = projects() / project / name;
    std::filesystem::create_directories(path.parent_path());
    write_bytes(path, bytes);
    return path;
  }
  void append(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  StoredCredentials credentials(std::optional<std::string> api_base) const {
    return StoredCredentials{.api_key = "tfk_test_key",
                             .api_base = std::move(api_base),
                             .org_id = "org",
                             .org_name = std::nullopt,
                             .stored_at = "2025-01-01T00:00:00.000Z"};
  }

  SyncSeams sync_seams() {
    return SyncSeams{
        .load_credentials =
            [this] {
              ++credential_reads_;
              if (!stored_) return LoadCredentialsResult{};
              return LoadCredentialsResult{*stored_, CredentialLocation::kFallback};
            },
        .sleep = [this](std::chrono::seconds duration) { sleeps_.push_back(duration); },
        .report = [this](std::string_view line) { reported_.emplace_back(line); },
        .clock = [] { return kClock; },
        .post_options = {},
    };
  }
  ClaudeCommandSeams command_seams() {
    auto sync = sync_seams();
    return ClaudeCommandSeams{sync.load_credentials, sync.clock, {}};
  }

  // One turn with the stand-in server as the stored base.
  void turn() {
    claude_sync_turn("http://127.0.0.1:9/unused-default", state_, refused_, sync_seams());
  }

  std::vector<standin::RecordedRequest> posts() const { return server_.requests(kIngestPath); }
  // The events of every post, one vector per post.
  std::vector<json::Value> posted_events() const {
    std::vector<json::Value> batches;
    for (const auto& request : posts()) {
      auto body = json::parse(request.body);
      EXPECT_TRUE(body.ok());
      batches.push_back((*body)["events"]);
    }
    return batches;
  }
  std::vector<std::size_t> batch_sizes() const {
    std::vector<std::size_t> sizes;
    for (const auto& events : posted_events()) sizes.push_back(events.size());
    return sizes;
  }
  // The texts of every message event posted, in order.
  std::vector<std::string> posted_texts() const {
    std::vector<std::string> texts;
    for (const auto& events : posted_events()) {
      for (const auto& event : events) texts.push_back(event["data"]["text"].get<std::string>());
    }
    return texts;
  }
  std::uint64_t offset_of(const std::filesystem::path& path) const {
    auto it = state_.files.find(path.string());
    EXPECT_NE(it, state_.files.end()) << path;
    return it == state_.files.end() ? 0 : it->second.offset;
  }

  TempDir home_;
  ScopedEnv home_env_{"HOME", home_.path().string()};
  ScopedEnv data_env_{"XDG_DATA_HOME", (home_ / "data").string()};
  standin::StandinServer server_;
  std::optional<StoredCredentials> stored_;  // what the credential seam finds
  ClaudeIngestState state_;
  RefusedEvents refused_;  // what the loop remembers of refusals, kept across its turns
  int credential_reads_ = 0;
  std::vector<std::chrono::seconds> sleeps_;
  std::vector<std::string> reported_;
};

// One transcript line: a user message "text" carrying session facts.
inline std::string message_line(const std::string& text) {
  return R"({"type":"user","sessionId":"s1","cwd":"/nowhere","version":"2.0","timestamp":"2025-01-01T00:00:00Z","message":{"content":)" +
         json::write_compact(json::Value(text)) + "}}\n";
}

// One line whose content gives one message event per text.
inline std::string multi_line(const std::vector<std::string>& texts) {
  json::Value content = json::Value::array();
  for (const auto& text : texts) content.push_back({{"type", "text"}, {"text", text}});
  json::Value line = {
      {"type", "assistant"}, {"sessionId", "s1"}, {"message", {{"content", content}}}};
  return json::write_compact(line) + "\n";
}

inline std::string numbered_lines(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += message_line("m" + std::to_string(i));
  return out;
}

}  // namespace tallowfen::testing

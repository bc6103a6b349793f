// The Codex fixture plus the stand-in server on loopback, with helpers that read back what the
// server received.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codex_fixture.h"
#include "json/json.h"
#include "server/standin.h"

namespace tallowfen::testing {

inline constexpr const char* kIngestPath = "/api/sessions/ingest";
inline constexpr const char* kApiKey = "tfk_test_key";

class CodexServerFixture : public CodexFixture {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.start()); }

  standin::StandinServer& server() { return server_; }
  std::string base() const { return server_.base_url(); }
  std::vector<standin::RecordedRequest> posts() const { return server_.requests(kIngestPath); }

  // The texts of the message events in each post, in order.
  std::vector<std::vector<std::string>> posted_texts() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& request : posts()) {
      auto body = json::parse(request.body);
      EXPECT_TRUE(body) << body.error();
      std::vector<std::string> texts;
      if (body) {
        for (const auto& event : (*body)["events"]) texts.push_back(event["data"]["text"]);
      }
      out.push_back(std::move(texts));
    }
    return out;
  }
  // The number of events in each post, in order.
  std::vector<std::size_t> batch_sizes() const {
    std::vector<std::size_t> sizes;
    for (const auto& batch : posted_texts()) sizes.push_back(batch.size());
    return sizes;
  }
  // The texts of the message events in the posts whose bodies a cap of `body_cap` bytes let
  // through, in order.
  std::vector<std::string> texts_within(std::size_t body_cap) const {
    std::vector<std::string> out;
    const auto requests = posts();
    const auto batches = posted_texts();
    for (std::size_t i = 0; i < requests.size(); ++i) {
      if (requests[i].body.size() > body_cap) continue;
      out.insert(out.end(), batches[i].begin(), batches[i].end());
    }
    return out;
  }
  // The session ids of the posts, in order.
  std::vector<std::string> posted_sessions() const {
    std::vector<std::string> out;
    for (const auto& request : posts()) {
      out.push_back(json::parse(request.body).value()["metadata"]["session_id"]);
    }
    return out;
  }

  // A valid answer for a batch of `events`.
  static standin::Answer accepted(int events) {
    return standin::Answer::json(
        200, R"({"projectId":"proj","sessionId":"sess","events":)" + std::to_string(events) + "}");
  }
  static standin::Answer rejected() {
    return standin::Answer::json(400, R"({"error":"bad batch"})");
  }

 private:
  standin::StandinServer server_;
};

// "message 1" ... "message n"
inline std::vector<std::string> texts(int first, int last) {
  std::vector<std::string> out;
  for (int i = first; i <= last; ++i) out.push_back("message " + std::to_string(i));
  return out;
}

}  // namespace tallowfen::testing

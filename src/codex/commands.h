// The two page commands of the Codex source: a one-event test session, and a test ingest of the
// newest Codex session from its first byte. Each answers with a text or an error text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "credentials/stored_credentials.h"
#include "ingest/post_ingest.h"

namespace tallowfen {

// What the commands reach besides the file system and the server: the credential store and the
// clock. The overloads without it use the real ones.
struct CodexCommandSeams {
  std::function<LoadCredentialsResult()> load_credentials;
  std::function<std::int64_t()> now_millis;
  PostOptions post_options;
};

CodexCommandSeams default_codex_command_seams();

// Posts one "agent connected" message as a session of its own to `api_base` and answers
// "✓ Sent test session {sessionId} to project {projectId} ({events} events)".
Result<std::string> send_test_session(std::string_view api_base);
Result<std::string> send_test_session(std::string_view api_base, const CodexCommandSeams& seams);

// Posts every event of the newest Codex session's rollout file to `api_base`, without touching
// the sync loop's cursors, and answers "✓ Ingested {n} Codex events" (or that none were found),
// n counting what the server took. Every event is tried: one the server refuses alone as too
// large is passed over and reported on standard error.
// When the server accepted nothing and refused events alone as too large, the error is "No Codex
// events were accepted: the server refused even a single event as too large (413 Payload Too
// Large)".
Result<std::string> test_ingest_codex(std::string_view api_base);
Result<std::string> test_ingest_codex(std::string_view api_base, const CodexCommandSeams& seams);

}  // namespace tallowfen

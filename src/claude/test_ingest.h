// The page command "test_ingest_claude": posts the newest Claude Code transcript from its first
// byte to a given server, without touching the sync loop's cursors, and says how it went.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "claude/header.h"
#include "common/result.h"
#include "credentials/stored_credentials.h"
#include "ingest/post_ingest.h"

namespace tallowfen {

// What the command reaches besides the file system and the server: the credential store and the
// clock. The overload without it uses the real ones.
struct ClaudeCommandSeams {
  std::function<LoadCredentialsResult()> load_credentials;
  MillisClock clock;
  PostOptions post_options;
};

ClaudeCommandSeams default_claude_command_seams();

// Answers "✓ Ingested {n} Claude events from {file name}", n counting what the server took, or "No
// Claude transcript events were found to ingest.". Every event is tried: one the server refuses
// alone as too large is passed over and reported on standard error. Errors: "No credentials stored.
// Please connect first.", "Claude transcripts not found under ~/.claude", "No Claude transcript
// files found", "Failed to parse Claude transcript", the transcript's ingest error unchanged, or,
// when the server accepted nothing and refused events alone as too large, "No Claude transcript
// events were accepted: the server refused even a single event as too large (413 Payload Too
// Large)".
Result<std::string> test_ingest_claude(std::string_view api_base);
Result<std::string> test_ingest_claude(std::string_view api_base, const ClaudeCommandSeams& seams);

}  // namespace tallowfen

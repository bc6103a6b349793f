/*
 * Implements the Codex page commands. send_test_session builds a one-event payload from the seam's
 * clock and posts it directly, answering with the server's session id, project id and event count.
 * test_ingest_codex takes the single newest CLI session from the catalog and ingests its rollout
 * file from offset 0 with no refusal memory, then turns the tally into an answer or an error. Both
 * commands load credentials first and stop with NO_CREDENTIALS_ERROR before reaching the server.
 */
#include "codex/commands.h"

#include "codex/catalog.h"
#include "codex/cursor_state.h"
#include "codex/rollout_ingest.h"
#include "codex/session_meta.h"
#include "common/time_text.h"
#include "credentials/credential_store.h"
#include "ingest/log_ingest.h"
#include "ingest/payload.h"
#include "platform/files.h"
#include "platform/os_name.h"

namespace tallowfen {
namespace {

// Joined with the clock's milliseconds to form the session id: millis 123456 gives
// agent_test_123456, so two sends in the same millisecond share an id.
constexpr std::string_view kTestSessionPrefix = "agent_test_";
constexpr std::string_view kTestCliName = "tallowfen-agent";
constexpr std::string_view kTestCliVersion = "0.1.0";
constexpr std::string_view kTestMessage =
    "Tallowfen Agent connected successfully. This is a test session.";

// One millis value gives the session id, captured_at and the event's time, so all three agree.
IngestPayload test_session_payload(std::int64_t millis) {
  const std::string now = utc_time_text(millis);
  SessionMetadata metadata;
  metadata.session_id = std::string(kTestSessionPrefix) + std::to_string(millis);
  metadata.captured_at = now;
  metadata.cli_name = std::string(kTestCliName);
  metadata.cli_version = std::string(kTestCliVersion);
  metadata.os = std::string(OS_NAME);

  // The single event is a "message" whose data object carries role, source and text; the project
  // context is left default.
  json::Value data = json::Value::object();
  data["role"] = "system";
  data["source"] = "agent";
  data["text"] = std::string(kTestMessage);
  std::vector<IngestEvent> events;
  events.push_back(IngestEvent{"message", now, std::move(data)});
  return IngestPayload{std::move(metadata), ProjectContext{}, std::move(events)};
}

}  // namespace

CodexCommandSeams default_codex_command_seams() {
  return CodexCommandSeams{
      .load_credentials = [] { return load_credentials(); },
      .now_millis = [] { return now_millis(); },
      .post_options = {},
  };
}

Result<std::string> send_test_session(std::string_view api_base) {
  return send_test_session(api_base, default_codex_command_seams());
}

Result<std::string> send_test_session(std::string_view api_base, const CodexCommandSeams& seams) {
  const auto loaded = seams.load_credentials();
  if (!loaded.credentials) return fail(std::string(NO_CREDENTIALS_ERROR));
  const IngestPayload payload = test_session_payload(seams.now_millis());
  // Any post error is returned unchanged as the command's error text.
  auto response = post_ingest(api_base, loaded.credentials->api_key, payload, seams.post_options);
  if (!response) return std::move(response).take_error();
  return "\u2713 Sent test session " + response->sessionId + " to project " + response->projectId +
         " (" + std::to_string(response->events) + " events)";
}

Result<std::string> test_ingest_codex(std::string_view api_base) {
  return test_ingest_codex(api_base, default_codex_command_seams());
}

Result<std::string> test_ingest_codex(std::string_view api_base, const CodexCommandSeams& seams) {
  const auto loaded = seams.load_credentials();
  if (!loaded.credentials) return fail(std::string(NO_CREDENTIALS_ERROR));
  const auto home = find_codex_home();
  // The text names only .code, though .codex is searched as well.
  if (!home) return fail("Codex sessions not found under ~/.code");
  // A count of 1 keeps only the newest CLI session while still reading every catalog line; a
  // catalog read error ends the command with its text.
  auto entries = read_newest_cli_sessions(*home, 1);
  if (!entries) return std::move(entries).take_error();
  if (entries->empty()) return fail("No Codex sessions found");

  const CatalogEntry& newest = entries->front();
  // rollout_path is joined under the home folder; under std::filesystem's operator/ an absolute
  // rollout_path replaces the home instead.
  const std::filesystem::path rollout = *home / newest.rollout_path;
  // Checked before ingesting so that an entry whose file is gone gives this message rather than an
  // open error.
  if (!path_exists(rollout)) return fail("Codex rollout file not found");
  // A cursor of its own from byte 0: the loop's cursors and state file are never touched.
  CodexSessionCursor cursor{newest.rollout_path, 0};
  // No later pass: every event is tried once, and one refused alone is passed over and reported.
  auto ingested = ingest_rollout_file(api_base, loaded.credentials->api_key, rollout, newest,
                                      cursor, nullptr, seams.post_options);
  if (!ingested) return std::move(ingested).take_error();
  // Checked before the zero count: a run where every event was refused alone also ingested 0 and
  // would otherwise read as nothing found.
  if (!ingested->accepted_any && ingested->refused_too_large > 0) {
    return fail("No Codex events were accepted: " + refused_alone_cause());
  }
  if (ingested->ingested == 0) {
    return std::string("No new Codex transcript events were found to ingest.");
  }
  return "\u2713 Ingested " + std::to_string(ingested->ingested) + " Codex events";
}

}  // namespace tallowfen

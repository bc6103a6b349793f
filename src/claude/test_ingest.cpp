#include "claude/test_ingest.h"

#include "claude/discovery.h"
#include "claude/path_text.h"
#include "claude/state.h"
#include "claude/transcript_ingest.h"
#include "common/time_text.h"
#include "credentials/credential_store.h"
#include "ingest/log_ingest.h"

namespace tallowfen {

ClaudeCommandSeams default_claude_command_seams() {
  return ClaudeCommandSeams{
      .load_credentials = [] { return load_credentials(); },
      .clock = now_millis,
      .post_options = {},
  };
}

Result<std::string> test_ingest_claude(std::string_view api_base) {
  return test_ingest_claude(api_base, default_claude_command_seams());
}

Result<std::string> test_ingest_claude(std::string_view api_base, const ClaudeCommandSeams& seams) {
  const auto loaded = seams.load_credentials();
  if (!loaded.credentials) return fail(std::string(NO_CREDENTIALS_ERROR));
  const auto root = find_claude_root();
  // The text names only the first of the two folders looked in.
  if (!root) return fail("Claude transcripts not found under ~/.claude");
  const auto paths = sort_transcripts_newest_first(list_claude_transcripts(*root));
  if (paths.empty()) return fail("No Claude transcript files found");

  const auto& newest = paths.front();
  const auto header = read_claude_transcript_header(newest, seams.clock);
  if (!header) return fail(header.error());
  if (!*header) return fail("Failed to parse Claude transcript");

  // A cursor of its own, from byte 0: the sync loop's cursors are never read or written here.
  ClaudeFileCursor cursor;
  // No later pass: every event is tried once, and one refused alone is passed over and reported.
  auto ingested = ingest_transcript_file(newest, **header, cursor, api_base,
                                         loaded.credentials->api_key, nullptr, seams.post_options);
  if (!ingested) return std::move(ingested).take_error();
  if (!ingested->accepted_any && ingested->refused_too_large > 0) {
    return fail("No Claude transcript events were accepted: " + refused_alone_cause());
  }
  if (ingested->ingested == 0) {
    return std::string("No Claude transcript events were found to ingest.");
  }
  return "\u2713 Ingested " + std::to_string(ingested->ingested) + " Claude events from " +
         transcript_file_name(newest).value_or("transcript");
}

}  // namespace tallowfen

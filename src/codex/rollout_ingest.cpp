/*
 * Adapts the generic log ingester to Codex rollout files. A private helper builds a LineSource:
 * its read step parses each line into one reused CodexEventLine, and its events step maps that
 * line to at most one event. The helper then hands the cursor's offset to ingest_log_file. The two
 * public overloads differ only in how the session is made: one wraps metadata and context already
 * in hand, the other reads the rollout's first line inside the SessionMaker.
 */
#include "codex/rollout_ingest.h"

#include "codex/event_mapping.h"
#include "codex/rollout_line.h"
#include "codex/session_meta.h"
#include "ingest/log_ingest.h"

namespace tallowfen {

namespace {

Result<IngestTally> ingest_rollout(std::string_view api_base, std::string_view api_key,
                                   const std::filesystem::path& rollout, CodexSessionCursor& cursor,
                                   RefusedEvents* refused, const PostOptions& post_options,
                                   const std::function<void(std::string_view)>& report,
                                   const SessionMaker& make_session) {
  // A line that is JSON but not a rollout line gives no event.
  CodexEventLine line;
  // The events step can only see the read step's outcome through this flag. Without it, a line
  // that failed to read could be mapped from whatever `line` still held from an earlier line.
  bool is_rollout_line = false;
  const LineSource source{
      .read =
          [&](std::string_view text) {
            json::Fault fault{};
            auto read = read_codex_event_line(text, line, &fault);
            is_rollout_line = read.ok();
            return line_read(read.ok(), fault);
          },
      .events =
          [&](std::vector<IngestEvent>& out) {
            if (!is_rollout_line) return;
            if (auto event = codex_line_to_event(line)) out.push_back(std::move(*event));
          },
  };
  // Passing cursor.offset lets ingest_log_file advance the caller's cursor as batches are
  // accepted. "rollout" is the file word in its error texts.
  return ingest_log_file(rollout, cursor.offset, "rollout",
                         IngestTarget{api_base, api_key, post_options, report, refused},
                         make_session, source);
}

}  // namespace

Result<IngestTally> ingest_rollout_file(std::string_view api_base, std::string_view api_key,
                                        const std::filesystem::path& rollout,
                                        const SessionMetadata& metadata,
                                        const ProjectContext& context, CodexSessionCursor& cursor,
                                        RefusedEvents* refused, const PostOptions& post_options,
                                        const std::function<void(std::string_view)>& report) {
  return ingest_rollout(api_base, api_key, rollout, cursor, refused, post_options, report,
                        [&]() -> Result<LogSession> {
                          // Copies the caller's metadata and context into each LogSession it
                          // makes.
                          return LogSession{metadata, context};
                        });
}

Result<IngestTally> ingest_rollout_file(std::string_view api_base, std::string_view api_key,
                                        const std::filesystem::path& rollout,
                                        const CatalogEntry& entry, CodexSessionCursor& cursor,
                                        RefusedEvents* refused, const PostOptions& post_options,
                                        const std::function<void(std::string_view)>& report) {
  return ingest_rollout(api_base, api_key, rollout, cursor, refused, post_options, report,
                        [&]() -> Result<LogSession> {
                          // Here a missing or malformed description is not an error: it gives an
                          // empty optional, so the catalog entry supplies every value. Only a
                          // failed read ends the file.
                          auto meta = read_codex_session_meta(rollout);
                          if (!meta) return std::move(meta).take_error();
                          auto [metadata, context] = build_codex_session_metadata(entry, *meta);
                          return LogSession{std::move(metadata), std::move(context)};
                        });
}

}  // namespace tallowfen

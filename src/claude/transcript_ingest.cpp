/*
 * Connects one Claude transcript to the shared log ingester. The LineSource's read step parses a
 * line as JSON, keeping only CLAUDE_EVENT_LINE_MEMBERS. Its events step turns that parsed line
 * into ingest events, passing the header's timestamp along. ingest_log_file reads on from
 * cursor.offset and calls both steps. It builds the session only through the callback given here.
 */
#include "claude/transcript_ingest.h"

#include <iterator>

#include "claude/events.h"
#include "claude/session.h"
#include "ingest/log_ingest.h"

namespace tallowfen {

Result<IngestTally> ingest_transcript_file(const std::filesystem::path& path,
                                           const ClaudeTranscriptHeader& header,
                                           ClaudeFileCursor& cursor, std::string_view api_base,
                                           std::string_view api_key, RefusedEvents* refused,
                                           const PostOptions& post_options,
                                           const std::function<void(std::string_view)>& report) {
  // Shared by the two steps: read stores each parsed line here and events converts whatever read
  // stored last. A line that fails to parse leaves an empty value.
  json::Value line;
  const LineSource source{
      .read =
          [&](std::string_view text) {
            json::Fault fault{};
            auto value = json::parse(text, json::keeping(CLAUDE_EVENT_LINE_MEMBERS), &fault);
            line = value ? std::move(*value) : json::Value();
            return line_read(value.ok(), fault);
          },
      .events =
          [&](std::vector<IngestEvent>& out) {
            auto events = claude_line_to_events(line, header.timestamp);
            out.insert(out.end(), std::make_move_iterator(events.begin()),
                       std::make_move_iterator(events.end()));
          },
  };
  // The session callback turns the header into metadata and context only when it is called;
  // nothing here builds it ahead of time.
  return ingest_log_file(
      path, cursor.offset, "transcript",
      IngestTarget{api_base, api_key, post_options, report, refused},
      // The git remote search runs only when there is something to post.
      [&]() -> Result<LogSession> {
        ClaudeSession session = build_claude_session(header);
        return LogSession{std::move(session.metadata), std::move(session.context)};
      },
      source);
}

}  // namespace tallowfen

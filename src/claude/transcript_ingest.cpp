#include "claude/transcript_ingest.h"

#include <utility>

#include "claude/events.h"
#include "claude/session.h"
#include "ingest/line_reader.h"
#include "ingest/log_batches.h"
#include "ingest/log_line.h"

namespace tallowfen {

Result<std::uint32_t> ingest_transcript_file(const std::filesystem::path& path,
                                             const ClaudeTranscriptHeader& header,
                                             ClaudeFileCursor& cursor, std::string_view api_base,
                                             std::string_view api_key,
                                             const PostOptions& post_options) {
  auto log = open_log_at(path, cursor.offset, "transcript");
  if (!log) return std::move(log).take_error();

  ClaudeSession session = build_claude_session(header);
  BatchPoster batches({api_base, api_key, post_options}, std::move(session.metadata),
                      std::move(session.context), cursor.offset);
  LineReader lines(log->file);
  std::uint64_t position = log->start;  // just after the last line taken
  for (;;) {
    auto next = lines.next();
    if (!next) return fail("Failed to read transcript file: " + next.error());
    if (!*next) break;
    const LogLine read = read_log_line(**next);
    if (read.fate == LogLine::Fate::kUnfinished) break;
    const std::uint64_t line_start = position;
    position += (*next)->length();
    if (read.fate == LogLine::Fate::kSkipped) continue;

    auto events = claude_line_to_events(read.document->root(), header.timestamp);
    for (std::size_t i = 0; i < events.size(); ++i) {
      // A batch posted before the line's last event leaves the cursor at the line's start, so
      // the rest of the line is read again if a later post fails.
      const bool line_done = i + 1 == events.size();
      if (auto added = batches.add(std::move(events[i]), line_done ? position : line_start);
          !added) {
        return std::move(added).take_error();
      }
    }
  }
  if (auto posted = batches.finish(position); !posted) return std::move(posted).take_error();
  return batches.ingested();
}

}  // namespace tallowfen

#include "claude/transcript_ingest.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "claude/events.h"
#include "claude/session.h"
#include "ingest/line_reader.h"
#include "ingest/log_line.h"
#include "ingest/payload.h"
#include "platform/files.h"

namespace tallowfen {
namespace {

// One run over a file: the batch being filled and what the server has accepted so far.
class TranscriptRun {
 public:
  TranscriptRun(ClaudeSession session, ClaudeFileCursor& cursor, std::string_view api_base,
                std::string_view api_key, const PostOptions& post_options)
      : session_(std::move(session)),
        cursor_(cursor),
        api_base_(api_base),
        api_key_(api_key),
        post_options_(post_options) {
    batch_.reserve(INGEST_BATCH_SIZE);
  }

  // Adds one event. When that fills the batch it is posted at once; on success the cursor
  // moves to `accepted_to`, the end of the data whose events have all been posted.
  Result<void> add(IngestEvent event, std::uint64_t accepted_to) {
    batch_.push_back(std::move(event));
    if (batch_.size() < INGEST_BATCH_SIZE) return {};
    return post(accepted_to);
  }

  // Posts what is left at the end of the file.
  Result<void> finish(std::uint64_t accepted_to) {
    if (batch_.empty()) return {};
    return post(accepted_to);
  }

  std::uint32_t ingested() const { return ingested_; }

 private:
  Result<void> post(std::uint64_t accepted_to) {
    IngestPayload payload{session_.metadata, session_.context, std::exchange(batch_, {})};
    batch_.reserve(INGEST_BATCH_SIZE);
    auto response = post_ingest(api_base_, api_key_, payload, post_options_);
    if (!response) return std::move(response).take_error();
    const std::uint32_t room = std::numeric_limits<std::uint32_t>::max() - ingested_;
    ingested_ += std::min(response->events, room);
    cursor_.offset = accepted_to;
    return {};
  }

  ClaudeSession session_;
  ClaudeFileCursor& cursor_;
  std::string_view api_base_;
  std::string_view api_key_;
  const PostOptions& post_options_;
  std::vector<IngestEvent> batch_;
  std::uint32_t ingested_ = 0;
};

}  // namespace

Result<std::uint32_t> ingest_transcript_file(const std::filesystem::path& path,
                                             const ClaudeTranscriptHeader& header,
                                             ClaudeFileCursor& cursor, std::string_view api_base,
                                             std::string_view api_key,
                                             const PostOptions& post_options) {
  auto file = ReadOnlyFile::open(path);
  if (!file) return fail("Failed to open transcript file: " + file.error());
  auto length = file->size();
  if (!length) return fail("Failed to stat transcript file: " + length.error());
  // A cursor past the end means the file was cut or replaced: read it from the start.
  const std::uint64_t start = cursor.offset <= *length ? cursor.offset : 0;
  if (auto sought = file->seek(start); !sought) {
    return fail("Failed to seek transcript file: " + sought.error());
  }

  TranscriptRun run(build_claude_session(header), cursor, api_base, api_key, post_options);
  LineReader lines(*file);
  std::uint64_t position = start;  // just after the last line taken
  for (;;) {
    auto next = lines.next();
    if (!next) return fail("Failed to read transcript file: " + next.error());
    if (!*next) break;
    const Line& line = **next;
    const LogLine read = read_log_line(line);
    if (read.fate == LogLine::Fate::kUnfinished) break;
    const std::uint64_t line_start = position;
    position += line.length();
    if (read.fate == LogLine::Fate::kSkipped) continue;

    auto events = claude_line_to_events(read.document->root(), header.timestamp);
    for (std::size_t i = 0; i < events.size(); ++i) {
      // A batch posted before the line's last event leaves the cursor at the line's start, so
      // the rest of the line is read again if a later post fails.
      const bool line_done = i + 1 == events.size();
      if (auto added = run.add(std::move(events[i]), line_done ? position : line_start); !added) {
        return std::move(added).take_error();
      }
    }
  }
  if (auto posted = run.finish(position); !posted) return std::move(posted).take_error();
  return run.ingested();
}

}  // namespace tallowfen

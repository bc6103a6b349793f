#include "ingest/log_ingest.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "ingest/line_reader.h"
#include "ingest/log_line.h"
#include "platform/files.h"

namespace tallowfen {
namespace {

struct OpenedLog {
  ReadOnlyFile file;
  std::uint64_t start;  // where reading begins
};

Result<OpenedLog> open_log_at(const std::filesystem::path& path, std::uint64_t offset,
                              const std::string& kind) {
  auto file = ReadOnlyFile::open(path);
  if (!file) return fail("Failed to open " + kind + " file: " + file.error());
  auto length = file->size();
  if (!length) return fail("Failed to stat " + kind + " file: " + length.error());
  const std::uint64_t start = offset <= *length ? offset : 0;
  if (auto sought = file->seek(start); !sought) {
    return fail("Failed to seek " + kind + " file: " + sought.error());
  }
  return OpenedLog{std::move(file).value(), start};
}

// Batches of one session, each posted the moment it fills; an accepted post moves the cursor to
// the position the caller named as fully delivered.
class BatchPoster {
 public:
  BatchPoster(const IngestTarget& target, LogSession session, std::uint64_t& cursor_offset)
      : target_(target), session_(std::move(session)), cursor_offset_(cursor_offset) {
    batch_.reserve(INGEST_BATCH_SIZE);
  }

  Result<void> add(IngestEvent event, std::uint64_t delivered_to) {
    batch_.push_back(std::move(event));
    if (batch_.size() < INGEST_BATCH_SIZE) return {};
    return post(delivered_to);
  }

  Result<void> finish(std::uint64_t delivered_to) {
    if (batch_.empty()) return {};
    return post(delivered_to);
  }

  std::uint32_t ingested() const { return ingested_; }

 private:
  Result<void> post(std::uint64_t delivered_to) {
    IngestPayload payload{session_.metadata, session_.context, std::exchange(batch_, {})};
    batch_.reserve(INGEST_BATCH_SIZE);
    auto response = post_ingest(target_.api_base, target_.api_key, payload, target_.post_options);
    if (!response) return std::move(response).take_error();
    const std::uint32_t room = std::numeric_limits<std::uint32_t>::max() - ingested_;
    ingested_ += std::min(response->events, room);
    cursor_offset_ = delivered_to;
    return {};
  }

  const IngestTarget& target_;
  LogSession session_;
  std::uint64_t& cursor_offset_;
  std::vector<IngestEvent> batch_;
  std::uint32_t ingested_ = 0;
};

}  // namespace

Result<std::uint32_t> ingest_log_file(const std::filesystem::path& path,
                                      std::uint64_t& cursor_offset, std::string_view kind,
                                      const IngestTarget& target,
                                      const std::function<LogSession()>& make_session,
                                      const LineMapper& map_line) {
  const std::string noun(kind);
  auto log = open_log_at(path, cursor_offset, noun);
  if (!log) return std::move(log).take_error();

  BatchPoster batches(target, make_session(), cursor_offset);
  LineReader lines(log->file);
  std::uint64_t position = log->start;  // just after the last line taken
  std::vector<IngestEvent> events;
  for (;;) {
    auto next = lines.next();
    if (!next) return fail("Failed to read " + noun + " file: " + next.error());
    if (!*next) break;
    LogLine read = read_log_line(**next);
    if (read.fate == LogLine::Fate::kUnfinished) break;
    const std::uint64_t line_start = position;
    position += (*next)->length();
    // The document holds all that is needed of the line: a long line's memory goes back
    // before its events are made.
    lines.release_line();
    if (read.fate == LogLine::Fate::kSkipped) continue;

    events.clear();
    map_line(*read.document, events);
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

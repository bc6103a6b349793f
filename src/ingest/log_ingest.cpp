#include "ingest/log_ingest.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/utf8.h"
#include "ingest/line_reader.h"
#include "ingest/status_text.h"
#include "platform/files.h"

namespace tallowfen {
namespace {

struct OpenedLog {
  ReadOnlyFile file;
  std::uint64_t start;  // where reading begins
};

// Opens the log at the cursor. A cursor past the end of the file belongs to content that is gone
// (the file was cut or replaced): it goes back to 0 now, so that no later growth of the file can
// make reading start inside a line, whether or not anything is posted in this run.
Result<OpenedLog> open_log_at(const std::filesystem::path& path, std::uint64_t& cursor_offset,
                              const std::string& kind) {
  auto file = ReadOnlyFile::open(path);
  if (!file) return fail("Failed to open " + kind + " file: " + file.error());
  auto length = file->size();
  if (!length) return fail("Failed to stat " + kind + " file: " + length.error());
  if (cursor_offset > *length) cursor_offset = 0;
  const std::uint64_t start = cursor_offset;
  if (auto sought = file->seek(start); !sought) {
    return fail("Failed to seek " + kind + " file: " + sought.error());
  }
  return OpenedLog{std::move(file).value(), start};
}

std::string passed_over_text(const std::filesystem::path& path, std::uint64_t at,
                             std::uint64_t length) {
  return "Passed over a line of " + std::to_string(length) + " bytes at byte " +
         std::to_string(at) + " of " + lossy_utf8_per_byte(path.native()) + ": longer than the " +
         std::to_string(MAX_LINE_BYTES) + " bytes a line may take";
}

// Names the event by its line's place only: nothing of its text.
std::string too_large_text(const std::filesystem::path& path, std::uint64_t line_start) {
  return "Passed over an event of the line at byte " + std::to_string(line_start) + " of " +
         lossy_utf8_per_byte(path.native()) + ": posted alone, it was refused as too large (" +
         status_text(STATUS_PAYLOAD_TOO_LARGE) + ")";
}

// Where an event of a batch came from: the start of its line, and how far the file is delivered
// once it and every event before it are accepted (the end of its line when it is the line's last
// event, else the line's start, so the rest of the line is read again if a later post fails).
struct EventPlace {
  std::uint64_t line_start;
  std::uint64_t delivered_to;
};

// Batches of one session, each posted the moment it fills; an accepted post moves the cursor to
// the position the caller named as fully delivered.
class BatchPoster {
 public:
  BatchPoster(const std::filesystem::path& path, const IngestTarget& target,
              const SessionMaker& make_session, std::uint64_t& cursor_offset)
      : path_(path), target_(target), make_session_(make_session), cursor_offset_(cursor_offset) {
    batch_.reserve(INGEST_BATCH_SIZE);
    places_.reserve(INGEST_BATCH_SIZE);
  }

  Result<void> add(IngestEvent event, EventPlace place) {
    batch_.push_back(std::move(event));
    places_.push_back(place);
    if (batch_.size() < INGEST_BATCH_SIZE) return {};
    return post(place.delivered_to);
  }

  Result<void> finish(std::uint64_t delivered_to) {
    if (batch_.empty()) return {};
    return post(delivered_to);
  }

  std::uint32_t ingested() const { return ingested_; }

 private:
  Result<void> post(std::uint64_t delivered_to) {
    if (!session_) {
      auto made = make_session_();
      if (!made) return std::move(made).take_error();
      session_ = std::move(*made);
    }
    std::vector<IngestEvent> events = std::exchange(batch_, {});
    const std::vector<EventPlace> places = std::exchange(places_, {});
    batch_.reserve(INGEST_BATCH_SIZE);
    places_.reserve(INGEST_BATCH_SIZE);
    return post_part(events, places, 0, events.size(), delivered_to);
  }

  // Posts events [first, last) of a batch and, once the server accepts them, moves the cursor to
  // `delivered_to`. A body too large for the server (or a proxy before it) is posted again in
  // halves, down to single events; an event refused alone is passed over and reported, and the
  // cursor moves past it only then. Any other failure ends the batch where it stands.
  Result<void> post_part(std::vector<IngestEvent>& events, const std::vector<EventPlace>& places,
                         std::size_t first, std::size_t last, std::uint64_t delivered_to) {
    IngestPayload payload{session_->metadata, session_->context, {}};
    payload.events.assign(std::make_move_iterator(events.begin() + first),
                          std::make_move_iterator(events.begin() + last));
    PostOutcome outcome =
        post_ingest_outcome(target_.api_base, target_.api_key, payload, target_.post_options);
    if (outcome.response) {
      const std::uint32_t room = std::numeric_limits<std::uint32_t>::max() - ingested_;
      ingested_ += std::min(outcome.response->events, room);
      cursor_offset_ = delivered_to;
      return {};
    }
    if (outcome.refused_status != STATUS_PAYLOAD_TOO_LARGE) {
      return std::move(outcome.response).take_error();
    }
    if (last - first == 1) {
      target_.report(too_large_text(path_, places[first].line_start));
      cursor_offset_ = delivered_to;
      return {};
    }
    std::move(payload.events.begin(), payload.events.end(), events.begin() + first);
    const std::size_t middle = first + (last - first) / 2;
    if (auto half = post_part(events, places, first, middle, places[middle - 1].delivered_to);
        !half) {
      return half;
    }
    return post_part(events, places, middle, last, delivered_to);
  }

  const std::filesystem::path& path_;
  const IngestTarget& target_;
  const SessionMaker& make_session_;
  std::optional<LogSession> session_;
  std::uint64_t& cursor_offset_;
  std::vector<IngestEvent> batch_;
  std::vector<EventPlace> places_;  // one per event of batch_
  std::uint32_t ingested_ = 0;
};

Result<std::uint32_t> read_and_post(const std::filesystem::path& path, std::uint64_t& cursor_offset,
                                    const std::string& noun, const IngestTarget& target,
                                    const SessionMaker& make_session, const LineSource& source) {
  auto log = open_log_at(path, cursor_offset, noun);
  if (!log) return std::move(log).take_error();

  BatchPoster batches(path, target, make_session, cursor_offset);
  LineReader lines(log->file);
  std::uint64_t position = log->start;  // just after the last line taken
  std::vector<IngestEvent> events;
  for (;;) {
    auto next = lines.next();
    if (!next) return fail("Failed to read " + noun + " file: " + next.error());
    if (!*next) break;
    const Line& line = **next;
    const LineFate fate = read_line(line, source);
    if (fate == LineFate::kUnfinished) break;
    if (fate == LineFate::kNoMemory) {
      return fail("Failed to read " + noun + " file: memory ran out while reading a line of " +
                  std::to_string(line.length()) + " bytes");
    }
    const std::uint64_t line_start = position;
    position += line.length();
    if (line.oversized()) target.report(passed_over_text(path, line_start, line.length()));
    // What the source kept holds all that is needed of the line: a long line's memory goes back
    // before its events are made.
    lines.release_line();
    if (fate == LineFate::kSkipped) continue;

    events.clear();
    source.events(events);
    for (std::size_t i = 0; i < events.size(); ++i) {
      const bool line_done = i + 1 == events.size();
      const EventPlace place{line_start, line_done ? position : line_start};
      if (auto added = batches.add(std::move(events[i]), place); !added) {
        return std::move(added).take_error();
      }
    }
  }
  if (auto posted = batches.finish(position); !posted) return std::move(posted).take_error();
  return batches.ingested();
}

}  // namespace

Result<std::uint32_t> ingest_log_file(const std::filesystem::path& path,
                                      std::uint64_t& cursor_offset, std::string_view kind,
                                      const IngestTarget& target, const SessionMaker& make_session,
                                      const LineSource& source) {
  const std::string noun(kind);
  try {
    return read_and_post(path, cursor_offset, noun, target, make_session, source);
  } catch (const std::bad_alloc&) {
    // Memory that ran out is no fault of the file: it fails this pass and is tried again, from
    // the cursor of the last accepted post.
    return fail("Failed to read " + noun + " file: memory ran out");
  }
}

}  // namespace tallowfen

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

// An event refused alone as too large while the server had accepted nothing: it waits for the
// rest of its batch to show what the server takes.
struct KeptEvent {
  std::uint64_t line_start;
  std::size_t body_bytes;
};

// A report about a line passed over, said once the cursor has passed the line.
struct WaitingReport {
  std::uint64_t line_end;
  std::string text;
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

  // A finished line that gives no event, ending at `line_end`: the cursor passes it now when no
  // event waits to be posted, else with the post that delivers the events before it. A `report`
  // that is not empty is said when the cursor passes the line, so once.
  void pass_line(std::uint64_t line_end, std::string report) {
    if (!report.empty()) waiting_reports_.push_back({line_end, std::move(report)});
    if (batch_.empty()) move_cursor(line_end);
  }

  Result<void> finish(std::uint64_t delivered_to) {
    if (batch_.empty()) return {};
    return post(delivered_to);
  }

  // Reading must stop: an event is held back for a later pass.
  bool held_back() const { return tally_.held_back; }
  const IngestTally& tally() const { return tally_; }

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
    auto posted = post_part(events, places, 0, events.size(), delivered_to);
    // Nothing after a kept event showed that it is beyond what the server takes.
    if (kept_) tally_.held_back = true;
    return posted;
  }

  // Posts events [first, last) of a batch and, once the server accepts them, moves the cursor to
  // `delivered_to`. A body too large for the server (or a proxy before it) is posted again in
  // halves, down to single events. Any other failure ends the batch where it stands, and so does
  // an event held back.
  Result<void> post_part(std::vector<IngestEvent>& events, const std::vector<EventPlace>& places,
                         std::size_t first, std::size_t last, std::uint64_t delivered_to) {
    if (tally_.held_back) return {};
    IngestPayload payload{session_->metadata, session_->context, {}};
    payload.events.assign(std::make_move_iterator(events.begin() + first),
                          std::make_move_iterator(events.begin() + last));
    PostOutcome outcome =
        post_ingest_outcome(target_.api_base, target_.api_key, payload, target_.post_options);
    if (outcome.response) {
      accepted(*outcome.response, outcome.body_bytes, delivered_to);
      return {};
    }
    if (outcome.refused_status != STATUS_PAYLOAD_TOO_LARGE) {
      return std::move(outcome.response).take_error();
    }
    if (last - first == 1) {
      refused_alone(places[first].line_start, outcome.body_bytes, delivered_to);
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

  void accepted(const IngestResponse& response, std::size_t body_bytes,
                std::uint64_t delivered_to) {
    const std::uint32_t room = std::numeric_limits<std::uint32_t>::max() - tally_.ingested;
    tally_.ingested += std::min(response.events, room);
    tally_.accepted_any = true;
    target_.accepted.largest = std::max(target_.accepted.largest, body_bytes);
    if (kept_) {
      // A body at least as large as the kept event's was accepted just now: the kept event's
      // refusal may pass, so it is tried again at a later pass (and the events accepted after it
      // are posted again then).
      if (!beyond_accepted(target_.accepted, kept_->body_bytes)) {
        tally_.held_back = true;
        return;
      }
      report_event_passed_over(kept_->line_start);
      kept_.reset();
    }
    move_cursor(delivered_to);
  }

  void refused_alone(std::uint64_t line_start, std::size_t body_bytes, std::uint64_t delivered_to) {
    ++tally_.refused_too_large;
    if (beyond_accepted(target_.accepted, body_bytes)) {
      // No event is kept then (one is kept only while nothing has been accepted): the cursor may
      // pass this one.
      report_event_passed_over(line_start);
      move_cursor(delivered_to);
      return;
    }
    // Otherwise the refusal may pass, and the event waits for a later pass. While the server has
    // accepted nothing, the rest of the batch is posted first: it may show that the server takes
    // bodies and that this one is beyond them (a lone event too large at the head of a file would
    // otherwise hold that file for ever). A second event refused meanwhile ends the run.
    if (target_.accepted.largest == 0 && !kept_) {
      kept_ = KeptEvent{line_start, body_bytes};
      return;
    }
    tally_.held_back = true;
  }

  // Says that the event of the line at `line_start` is passed over, after the waiting lines
  // about lines before it, so that the lines follow the order of the file.
  void report_event_passed_over(std::uint64_t line_start) {
    report_lines_to(line_start);
    target_.report(too_large_text(path_, line_start));
  }

  void move_cursor(std::uint64_t to) {
    cursor_offset_ = to;
    report_lines_to(to);
  }

  void report_lines_to(std::uint64_t position) {
    auto passed = waiting_reports_.begin();
    for (; passed != waiting_reports_.end() && passed->line_end <= position; ++passed) {
      target_.report(passed->text);
    }
    waiting_reports_.erase(waiting_reports_.begin(), passed);
  }

  const std::filesystem::path& path_;
  const IngestTarget& target_;
  const SessionMaker& make_session_;
  std::optional<LogSession> session_;
  std::uint64_t& cursor_offset_;
  std::vector<IngestEvent> batch_;
  std::vector<EventPlace> places_;  // one per event of batch_
  std::optional<KeptEvent> kept_;
  std::vector<WaitingReport> waiting_reports_;  // in file order
  IngestTally tally_;
};

Result<IngestTally> read_and_post(const std::filesystem::path& path, std::uint64_t& cursor_offset,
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
    const bool finished = line.ends_with_newline;
    std::string report;
    if (line.oversized()) report = passed_over_text(path, line_start, line.length());
    // What the source kept holds all that is needed of the line: a long line's memory goes back
    // before its events are made.
    lines.release_line();
    if (fate == LineFate::kSkipped) {
      batches.pass_line(position, std::move(report));
      continue;
    }

    events.clear();
    source.events(events);
    // A whole last line without its line end stays before the cursor until a post passes it.
    if (events.empty() && finished) batches.pass_line(position, {});
    for (std::size_t i = 0; i < events.size(); ++i) {
      const bool line_done = i + 1 == events.size();
      const EventPlace place{line_start, line_done ? position : line_start};
      if (auto added = batches.add(std::move(events[i]), place); !added) {
        return std::move(added).take_error();
      }
      if (batches.held_back()) return batches.tally();
    }
  }
  if (auto posted = batches.finish(position); !posted) return std::move(posted).take_error();
  return batches.tally();
}

}  // namespace

bool beyond_accepted(const AcceptedBodies& accepted, std::size_t body_bytes) {
  return accepted.largest > 0 && body_bytes > accepted.largest;
}

std::string refused_alone_cause() {
  return "the server refused even a single event as too large (" +
         status_text(STATUS_PAYLOAD_TOO_LARGE) + ")";
}

Result<IngestTally> ingest_log_file(const std::filesystem::path& path, std::uint64_t& cursor_offset,
                                    std::string_view kind, const IngestTarget& target,
                                    const SessionMaker& make_session, const LineSource& source) {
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

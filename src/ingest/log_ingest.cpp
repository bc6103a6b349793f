#include "ingest/log_ingest.h"

#include <algorithm>
#include <limits>
#include <new>
#include <optional>
#include <span>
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

// What became of an event refused alone (`done`, "Passed over" or "Held back"), naming it by its
// line's place only: nothing of its text.
std::string refused_event_text(std::string_view done, const std::filesystem::path& path,
                               std::uint64_t line_start, std::string_view until = "") {
  return std::string(done) + " an event of the line at byte " + std::to_string(line_start) +
         " of " + lossy_utf8_per_byte(path.native()) + std::string(until) +
         ": posted alone, it was refused as too large (" + status_text(STATUS_PAYLOAD_TOO_LARGE) +
         ")";
}

// A pass in which the server has taken nothing gives up on a batch after this many of its events
// were refused alone: the server may be taking nothing at all for now, and trying every event
// alone would cost a post each. The rest waits for a later pass.
constexpr std::size_t kRefusedAloneBeforeGivingUp = 2;

// Where an event of a batch came from: the start of its line, how far the file is delivered once
// it and every event before it are accepted (the end of its line when it is the line's last
// event, else the line's start, so the rest of the line is read again if a later post fails), and
// its index among its line's events.
struct EventPlace {
  std::uint64_t line_start;
  std::uint64_t delivered_to;
  std::size_t index;
};

// A report about a line passed over, said once the cursor has passed the line.
struct WaitingReport {
  std::uint64_t line_end;
  std::string text;
};

// What became of an event of a batch in this run.
enum class Fate { kUntried, kAccepted, kPassedOver, kWaiting };

// One batch being posted.
struct Batch {
  std::vector<IngestEvent> events;
  std::vector<EventPlace> places;    // one per event
  std::vector<Fate> fates;           // one per event
  std::uint64_t delivered_to;        // how far the file is delivered once every event is settled
  std::size_t settled = 0;           // events [0, settled) are accepted or passed over
  std::size_t refused_unproven = 0;  // refused alone while the server took nothing this pass
  bool given_up = false;
};

// Batches of one session, each posted the moment it fills; the cursor moves past every event
// that is accepted or passed over once every event before it is too.
class BatchPoster {
 public:
  BatchPoster(const std::filesystem::path& path, const IngestTarget& target,
              const SessionMaker& make_session, std::uint64_t& cursor_offset)
      : path_(path), target_(target), make_session_(make_session), cursor_offset_(cursor_offset) {
    events_.reserve(INGEST_BATCH_SIZE);
    places_.reserve(INGEST_BATCH_SIZE);
  }

  Result<void> add(IngestEvent event, EventPlace place) {
    events_.push_back(std::move(event));
    places_.push_back(place);
    if (events_.size() < INGEST_BATCH_SIZE) return {};
    return post(place.delivered_to);
  }

  // A finished line that gives no event, ending at `line_end`: the cursor passes it now when no
  // event waits to be posted, else with the events before it. A `report` that is not empty is
  // said when the cursor passes the line, so once.
  void pass_line(std::uint64_t line_end, std::string report) {
    if (!report.empty()) waiting_reports_.push_back({line_end, std::move(report)});
    if (events_.empty()) move_cursor(line_end);
  }

  Result<void> finish(std::uint64_t delivered_to) {
    if (events_.empty()) return {};
    return post(delivered_to);
  }

  // Reading must stop: events of the last batch wait for a later pass.
  bool held_back() const { return tally_.held_back; }
  const IngestTally& tally() const { return tally_; }

 private:
  Result<void> post(std::uint64_t delivered_to) {
    if (!session_) {
      auto made = make_session_();
      if (!made) return std::move(made).take_error();
      session_ = std::move(*made);
    }
    Batch batch{std::exchange(events_, {}), std::exchange(places_, {}), {}, delivered_to};
    batch.fates.assign(batch.events.size(), Fate::kUntried);
    events_.reserve(INGEST_BATCH_SIZE);
    places_.reserve(INGEST_BATCH_SIZE);
    // Events refused alone in an earlier pass go last, each alone: the rest of the batch, posted
    // first, shows whether the server takes other bodies in this pass, which is what their
    // refusals are counted by.
    std::vector<std::size_t> rest, known;
    for (std::size_t i = 0; i < batch.events.size(); ++i) {
      (refused_before(batch, i) ? known : rest).push_back(i);
    }
    auto posted = post_part(batch, rest);
    for (std::size_t i = 0; posted && i < known.size(); ++i) {
      posted = post_part(batch, std::span(known).subspan(i, 1));
    }
    for (std::size_t i = 0; i < batch.events.size(); ++i) {
      if (batch.fates[i] == Fate::kWaiting) {
        target_.report(refused_event_text("Held back", path_, batch.places[i].line_start,
                                          " until the next pass"));
      }
    }
    if (batch.settled < batch.events.size()) tally_.held_back = true;
    return posted;
  }

  EventKey key(const Batch& batch, std::size_t i) const {
    return {path_.native(), batch.places[i].line_start, batch.places[i].index};
  }

  // Whether the event was refused alone in an earlier pass; it counts as seen in this one.
  bool refused_before(const Batch& batch, std::size_t i) {
    return target_.refused && !target_.refused->events.empty() &&
           known_refused(*target_.refused, key(batch, i));
  }

  // Posts the events `part` of a batch. A body too large for the server (or a proxy before it)
  // is posted again in halves, down to single events. Any other failure ends the batch where it
  // stands.
  Result<void> post_part(Batch& batch, std::span<const std::size_t> part) {
    if (batch.given_up || part.empty()) return {};
    IngestPayload payload{session_->metadata, session_->context, {}};
    payload.events.reserve(part.size());
    for (std::size_t i : part) payload.events.push_back(std::move(batch.events[i]));
    PostOutcome outcome =
        post_ingest_outcome(target_.api_base, target_.api_key, payload, target_.post_options);
    if (outcome.response) {
      accepted(batch, part, *outcome.response);
      return {};
    }
    if (outcome.refused_status != STATUS_PAYLOAD_TOO_LARGE) {
      return std::move(outcome.response).take_error();
    }
    for (std::size_t k = 0; k < part.size(); ++k) {
      batch.events[part[k]] = std::move(payload.events[k]);
    }
    if (part.size() == 1) {
      refused_alone(batch, part.front());
      return {};
    }
    const std::size_t middle = part.size() / 2;
    if (auto half = post_part(batch, part.first(middle)); !half) return half;
    return post_part(batch, part.subspan(middle));
  }

  void accepted(Batch& batch, std::span<const std::size_t> part, const IngestResponse& response) {
    const std::uint32_t room = std::numeric_limits<std::uint32_t>::max() - tally_.ingested;
    tally_.ingested += std::min(response.events, room);
    tally_.accepted_any = true;
    if (target_.refused) target_.refused->took_a_body = true;
    for (std::size_t i : part) batch.fates[i] = Fate::kAccepted;
    advance(batch);
  }

  void refused_alone(Batch& batch, std::size_t i) {
    ++tally_.refused_too_large;
    if (!target_.refused || refused_for_good(*target_.refused, key(batch, i))) {
      batch.fates[i] = Fate::kPassedOver;
      // After the reports about lines before it, so that the lines follow the order of the file.
      report_lines_to(batch.places[i].line_start);
      target_.report(refused_event_text("Passed over", path_, batch.places[i].line_start));
      advance(batch);
      return;
    }
    batch.fates[i] = Fate::kWaiting;
    if (!target_.refused->took_a_body && ++batch.refused_unproven == kRefusedAloneBeforeGivingUp) {
      batch.given_up = true;
    }
  }

  // Moves the cursor past the events now settled at the front of the batch.
  void advance(Batch& batch) {
    const std::size_t before = batch.settled;
    const std::size_t size = batch.fates.size();
    while (batch.settled < size && (batch.fates[batch.settled] == Fate::kAccepted ||
                                    batch.fates[batch.settled] == Fate::kPassedOver)) {
      ++batch.settled;
    }
    if (batch.settled == before) return;
    move_cursor(batch.settled == size ? batch.delivered_to
                                      : batch.places[batch.settled - 1].delivered_to);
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
  std::vector<IngestEvent> events_;             // the batch being filled
  std::vector<EventPlace> places_;              // one per event of events_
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
      const EventPlace place{line_start, line_done ? position : line_start, i};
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

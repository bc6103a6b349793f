// Reads one log file from its cursor and posts the events of its new lines in batches, moving the
// cursor only past what the server accepted. Both sources run their files through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "ingest/log_line.h"
#include "ingest/payload.h"
#include "ingest/post_ingest.h"

namespace tallowfen {

// What a server has shown of the bodies it takes: the largest it has accepted. A sync loop keeps
// one for as long as it runs (it alone posts through it), a test command one per call.
struct AcceptedBodies {
  std::size_t largest = 0;
};

// Whether a body that the server refused alone as too large is beyond what it takes: it has
// accepted bodies, and all of them were smaller. A refusal it has not shown to be about size (a
// proxy capped too low for a while, a server refusing everything) may pass, so such a body is
// kept for a later try rather than passed over.
bool beyond_accepted(const AcceptedBodies& accepted, std::size_t body_bytes);

// Where the batches of one log go, what the server has shown so far, and where a line about
// skipped content goes.
struct IngestTarget {
  std::string_view api_base;
  std::string_view api_key;
  const PostOptions& post_options;
  const std::function<void(std::string_view line)>& report;
  AcceptedBodies& accepted;
};

// The session every batch of a file is posted under.
struct LogSession {
  SessionMetadata metadata;
  decltype(IngestPayload::project_context) context;
};

// Makes the session when the first batch of a file is about to be posted, so that a file with
// nothing new costs none of what the session is made of. An error fails the file.
using SessionMaker = std::function<Result<LogSession>()>;

// What reading one log came to.
struct IngestTally {
  std::uint32_t ingested = 0;  // the sum of the server's `events` counts
  bool accepted_any = false;   // at least one post was accepted
  // Events refused alone as too large, whether passed over or held back.
  std::size_t refused_too_large = 0;
  // Reading stopped before an event refused alone as too large that the server has not shown to
  // be beyond what it takes; the cursor stays before it and a later pass tries again.
  bool held_back = false;
};

// The cause a sync pass or a test command gives when the server refused even one event alone as
// too large: "the server refused even a single event as too large (413 Payload Too Large)".
std::string refused_alone_cause();

// Reads `path` from `cursor_offset` and posts each batch of INGEST_BATCH_SIZE events the moment
// it fills, the rest at the end. A file now shorter than the cursor was cut or replaced: the
// cursor becomes 0 at once and the file is read from its start. `make_session` runs once, before
// the first post. After an accepted post the cursor moves to the end of the last line whose events
// were all posted, or to the start of a line whose later events still wait; a failed post leaves it
// where the last accepted one put it. Finished lines that give no event are passed by the cursor
// as soon as every event before them is accepted.
// A batch refused as too large (413) is posted again in halves, down to single events. An event
// refused alone is passed over and reported (its line's offset, never its content) when
// beyond_accepted says so; otherwise reading stops before it (`held_back`). While the server has
// accepted nothing, the rest of that event's batch is still posted, which may show what it takes.
// A complete line that is not UTF-8 or not JSON is skipped; so is a line longer than
// MAX_LINE_BYTES, which is reported (its length, never its content) once the cursor passes it. A
// last line without a line end that is not yet whole is left for a later pass.
// Errors: "Failed to open|stat|seek|read {kind} file: {e}" (memory running out is a read
// failure: the file is tried again at a later pass), or post_ingest's error unchanged.
Result<IngestTally> ingest_log_file(const std::filesystem::path& path, std::uint64_t& cursor_offset,
                                    std::string_view kind, const IngestTarget& target,
                                    const SessionMaker& make_session, const LineSource& source);

}  // namespace tallowfen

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
#include "ingest/refused_events.h"

namespace tallowfen {

// Where the batches of one log go, and where a line about skipped content goes. A sync loop
// passes what it remembers of refusals from pass to pass; a one-off run (a test command) passes
// none, and then every event is tried once and one refused alone is passed over at once.
struct IngestTarget {
  std::string_view api_base;
  std::string_view api_key;
  const PostOptions& post_options;
  const std::function<void(std::string_view line)>& report;
  RefusedEvents* refused;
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
  // Reading stopped at a batch whose events are not all accepted or passed over yet: some wait
  // for a later pass, and the cursor stays before the first of them.
  bool held_back = false;
};

// The cause a test command gives when the server accepted nothing and refused even one event alone
// as too large: "the server refused even a single event as too large (413 Payload Too Large)".
std::string refused_alone_cause();

// Reads `path` from `cursor_offset` and posts each batch of INGEST_BATCH_SIZE events the moment
// it fills, the rest at the end. A file now shorter than the cursor was cut or replaced: the
// cursor becomes 0 at once and the file is read from its start. `make_session` runs once, before
// the first post. The cursor moves past every event that is accepted or passed over and every
// event before it: to the end of a line all of whose events are, else to the start of the line.
// A failed post leaves it where the last accepted one put it. Finished lines that give no event
// are passed by the cursor as soon as every event before them is.
// A batch refused as too large (413) is posted again in halves, down to single events. In a sync
// loop, an event refused alone waits, reported once a pass with its file and the offset of its
// line ("Held back an event …"), and reading the file stops after its batch; the rest of the batch
// is still posted, which shows whether the server takes other bodies. Events refused in an
// earlier pass are posted last, each alone, so that the rest of their batch goes first. Once
// refused_for_good says so, the event is passed over and reported ("Passed over an event …", its
// line's offset, never its content). While the server has taken nothing in the pass, a batch
// stops after two events refused alone: the rest waits too. A one-off run passes over each event
// refused alone at once and tries every event.
// A complete line that is not UTF-8 or not JSON is skipped; so is a line longer than
// MAX_LINE_BYTES, which is reported (its length, never its content) once the cursor passes it. A
// last line without a line end that is not yet whole is left for a later pass.
// Errors: "Failed to open|stat|seek|read {kind} file: {e}" (memory running out is a read
// failure: the file is tried again at a later pass), or post_ingest's error unchanged.
Result<IngestTally> ingest_log_file(const std::filesystem::path& path, std::uint64_t& cursor_offset,
                                    std::string_view kind, const IngestTarget& target,
                                    const SessionMaker& make_session, const LineSource& source);

}  // namespace tallowfen

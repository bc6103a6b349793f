// Reads one log file from its cursor and posts the events of its new lines in batches, moving the
// cursor only past what the server accepted. Both sources run their files through it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "common/result.h"
#include "ingest/log_line.h"
#include "ingest/payload.h"
#include "ingest/post_ingest.h"

namespace tallowfen {

// Where the batches of one log go, and where a line about skipped content goes.
struct IngestTarget {
  std::string_view api_base;
  std::string_view api_key;
  const PostOptions& post_options;
  const std::function<void(std::string_view line)>& report;
};

// The session every batch of a file is posted under.
struct LogSession {
  SessionMetadata metadata;
  decltype(IngestPayload::project_context) context;
};

// Makes the session when the first batch of a file is about to be posted, so that a file with
// nothing new costs none of what the session is made of. An error fails the file.
using SessionMaker = std::function<Result<LogSession>()>;

// Reads `path` from `cursor_offset` and posts each batch of INGEST_BATCH_SIZE events the moment
// it fills, the rest at the end. A file now shorter than the cursor was cut or replaced: the
// cursor becomes 0 at once and the file is read from its start. `make_session` runs once, before
// the first post. After an accepted post the cursor moves to the end of the last line whose events
// were all posted, or to the start of a line whose later events still wait; a failed post leaves it
// where the last accepted one put it. A batch refused as too large (413) is posted again in
// halves, down to single events; an event refused alone is passed over and reported (its line's
// offset, never its content). A complete line that is not UTF-8 or not JSON is skipped; so is a
// line longer than MAX_LINE_BYTES, which is reported (its length, never its content). A last line
// without a line end that is not yet whole is left for a later pass.
// Returns the sum of the server's `events` counts.
// Errors: "Failed to open|stat|seek|read {kind} file: {e}" (memory running out is a read
// failure: the file is tried again at a later pass), or post_ingest's error unchanged.
Result<std::uint32_t> ingest_log_file(const std::filesystem::path& path,
                                      std::uint64_t& cursor_offset, std::string_view kind,
                                      const IngestTarget& target, const SessionMaker& make_session,
                                      const LineSource& source);

}  // namespace tallowfen

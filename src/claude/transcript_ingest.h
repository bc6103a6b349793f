// Reads one transcript from its cursor and posts the new lines' events in batches. The cursor
// moves only past events the server has accepted, so a failure can repeat events, never lose them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "claude/header.h"
#include "claude/state.h"
#include "common/result.h"
#include "ingest/log_ingest.h"
#include "ingest/post_ingest.h"
#include "ingest/sync_seams.h"

namespace tallowfen {

// Posts the events of the lines after the cursor (a cursor past the end of the file becomes 0),
// a batch the moment it holds INGEST_BATCH_SIZE events and the rest at the end of
// the file, and tallies what the server did with them, as ingest_log_file does. After an accepted
// batch the cursor stands after the last line all of whose events were accepted: at the end of
// the line being read, or at its start when some of its events are still to be posted; finished
// lines that give no event are passed as soon as every event before them is accepted. A batch
// refused as too large is posted again in halves; an event refused alone waits or is passed over
// as ingest_log_file says, by what `refused` remembers of earlier passes (none: passed over at
// once), and is reported through `report` (the offset of its line, never its text).
// A last line without a line end is left for a later pass unless it already is one whole JSON
// value; a complete line that is not UTF-8 is passed over like any line that is not JSON, and a
// line too long to be kept is passed over and reported through `report`.
// Errors: "Failed to open|stat|seek|read transcript file: {e}", or post_ingest's error.
Result<IngestTally> ingest_transcript_file(
    const std::filesystem::path& path, const ClaudeTranscriptHeader& header,
    ClaudeFileCursor& cursor, std::string_view api_base, std::string_view api_key,
    RefusedEvents* refused, const PostOptions& post_options = {},
    const std::function<void(std::string_view)>& report = write_diagnostic_line);

}  // namespace tallowfen

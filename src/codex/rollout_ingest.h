// Reads one rollout file from a cursor and posts its events in batches. The cursor moves only
// past lines whose events the server has accepted, so a failure never loses an event.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "codex/catalog.h"
#include "codex/cursor_state.h"
#include "common/result.h"
#include "ingest/log_ingest.h"
#include "ingest/payload.h"
#include "ingest/post_ingest.h"
#include "ingest/sync_seams.h"

namespace tallowfen {

// Posts the events of the lines after the cursor (a cursor past the end of the file becomes 0)
// and tallies what the server did with them, as ingest_log_file does. After each accepted batch
// the cursor's offset moves to the end of the last line read; finished lines that give no event
// are passed as soon as every event before them is accepted. A batch refused as too large is
// posted again in halves; an event refused alone waits or is passed over as ingest_log_file says,
// by what `refused` remembers of earlier passes (none: passed over at once), and is reported
// through `report` (the offset of its line, never its text). A last line without a line end is left
// for a later pass unless it already is one whole JSON value; a complete line that is not UTF-8 is
// skipped like any unreadable line, and a line too long to be kept is skipped and reported through
// `report`.
// Errors: "Failed to open|stat|seek|read rollout file: {e}", or post_ingest's error unchanged.
Result<IngestTally> ingest_rollout_file(
    std::string_view api_base, std::string_view api_key, const std::filesystem::path& rollout,
    const SessionMetadata& metadata, const ProjectContext& context, CodexSessionCursor& cursor,
    RefusedEvents* refused, const PostOptions& post_options = {},
    const std::function<void(std::string_view)>& report = write_diagnostic_line);

// The same for a catalog entry: the session's metadata and project context are built from the
// rollout file's description and the entry only when a batch is about to be posted, so a file
// with nothing new costs no read of its first line. A description that cannot be read for want
// of memory fails the file ("Failed to read rollout file: {e}").
Result<IngestTally> ingest_rollout_file(
    std::string_view api_base, std::string_view api_key, const std::filesystem::path& rollout,
    const CatalogEntry& entry, CodexSessionCursor& cursor, RefusedEvents* refused,
    const PostOptions& post_options = {},
    const std::function<void(std::string_view)>& report = write_diagnostic_line);

}  // namespace tallowfen

// What both sources do around their line loops: open a log at a cursor, and fill batches of
// events that are posted as they fill, moving the cursor only past what the server accepted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "ingest/payload.h"
#include "ingest/post_ingest.h"
#include "platform/files.h"

namespace tallowfen {

struct OpenedLog {
  ReadOnlyFile file;
  std::uint64_t start;  // where reading begins
};

// Opens `path` and seeks to `offset`, or to 0 when the file is now shorter than that (it was cut
// or replaced). Errors: "Failed to open {kind} file: e", "Failed to stat {kind} file: e",
// "Failed to seek {kind} file: e".
Result<OpenedLog> open_log_at(const std::filesystem::path& path, std::uint64_t offset,
                              std::string_view kind);

// Where the batches of one log go.
struct IngestTarget {
  std::string_view api_base;
  std::string_view api_key;
  const PostOptions& post_options;
};

// Batches of INGEST_BATCH_SIZE events of one session, each posted the moment it fills. After an
// accepted post the cursor offset moves to the position the caller named as fully delivered;
// after a failed one it stays where the last accepted post left it.
class BatchPoster {
 public:
  using Context = decltype(IngestPayload::project_context);

  BatchPoster(IngestTarget target, SessionMetadata metadata, Context context,
              std::uint64_t& cursor_offset);

  // Adds one event; `delivered_to` is where the cursor may move once it has been posted.
  Result<void> add(IngestEvent event, std::uint64_t delivered_to);
  // Posts what is left at the end of the file.
  Result<void> finish(std::uint64_t delivered_to);
  // The sum of the server's `events` counts over the accepted posts (saturating).
  std::uint32_t ingested() const { return ingested_; }

 private:
  Result<void> post(std::uint64_t delivered_to);

  IngestTarget target_;
  SessionMetadata metadata_;
  Context context_;
  std::uint64_t& cursor_offset_;
  std::vector<IngestEvent> batch_;
  std::uint32_t ingested_ = 0;
};

}  // namespace tallowfen

/*
 * Opens a log at a saved read position and posts its events in batches, moving that position only
 * after a post is accepted. open_log_at compares the position with the file's current length
 * before seeking, so a position beyond the end restarts at byte 0. BatchPoster holds a reference
 * to the caller's cursor. add posts as soon as the batch reaches INGEST_BATCH_SIZE, and finish
 * posts whatever remains. Both go through post, which updates the cursor and a saturating count
 * only when the server accepts the body.
 */
#include "ingest/log_batches.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

namespace tallowfen {

Result<OpenedLog> open_log_at(const std::filesystem::path& path, std::uint64_t offset,
                              std::string_view kind) {
  const std::string noun(kind);
  auto file = ReadOnlyFile::open(path);
  if (!file) return fail("Failed to open " + noun + " file: " + file.error());
  auto length = file->size();
  if (!length) return fail("Failed to stat " + noun + " file: " + length.error());
  // A cursor past the end means the file was cut or replaced: read it from the start.
  const std::uint64_t start = offset <= *length ? offset : 0;
  if (auto sought = file->seek(start); !sought) {
    return fail("Failed to seek " + noun + " file: " + sought.error());
  }
  return OpenedLog{std::move(file).value(), start};
}

BatchPoster::BatchPoster(IngestTarget target, SessionMetadata metadata, Context context,
                         std::uint64_t& cursor_offset)
    : target_(target),
      metadata_(std::move(metadata)),
      context_(std::move(context)),
      cursor_offset_(cursor_offset) {
  batch_.reserve(INGEST_BATCH_SIZE);
}

Result<void> BatchPoster::add(IngestEvent event, std::uint64_t delivered_to) {
  batch_.push_back(std::move(event));
  if (batch_.size() < INGEST_BATCH_SIZE) return {};
  return post(delivered_to);
}

Result<void> BatchPoster::finish(std::uint64_t delivered_to) {
  if (batch_.empty()) return {};
  return post(delivered_to);
}

Result<void> BatchPoster::post(std::uint64_t delivered_to) {
  // The exchange empties batch_ before the post is tried, so a failed post leaves the poster empty
  // while the cursor stays where the last accepted post put it.
  IngestPayload payload{metadata_, context_, std::exchange(batch_, {})};
  // The vector left by the exchange has no reserved room, so it is reserved again here.
  batch_.reserve(INGEST_BATCH_SIZE);
  auto response = post_ingest(target_.api_base, target_.api_key, payload, target_.post_options);
  if (!response) return std::move(response).take_error();
  // The count saturates instead of wrapping: with ingested_ at max-5 and 10 events reported, only
  // 5 are added and the count stays at max.
  const std::uint32_t room = std::numeric_limits<std::uint32_t>::max() - ingested_;
  ingested_ += std::min(response->events, room);
  cursor_offset_ = delivered_to;
  return {};
}

}  // namespace tallowfen

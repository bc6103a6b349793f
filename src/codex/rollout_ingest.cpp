#include "codex/rollout_ingest.h"

#include <limits>
#include <optional>
#include <vector>

#include "codex/event_mapping.h"
#include "codex/rollout_line.h"
#include "ingest/line_reader.h"
#include "ingest/log_line.h"
#include "json/json.h"
#include "platform/files.h"

namespace tallowfen {
namespace {

// What one run over a file carries from line to line.
class RolloutRun {
 public:
  RolloutRun(std::string_view api_base, std::string_view api_key, const SessionMetadata& metadata,
             const ProjectContext& context, CodexSessionCursor& cursor,
             const PostOptions& post_options, std::uint64_t start)
      : api_base_(api_base),
        api_key_(api_key),
        metadata_(metadata),
        context_(context),
        cursor_(cursor),
        post_options_(post_options),
        position_(start) {
    batch_.reserve(INGEST_BATCH_SIZE);
  }

  // Takes one line. False when the line must be left unread (an unfinished last line).
  bool take(const Line& line) {
    LogLine read = read_log_line(line);
    if (read.fate == LogLine::Fate::kUnfinished) return false;
    position_ += line.length();
    if (read.fate == LogLine::Fate::kSkipped) return true;
    auto record = codex_line_from_document(*read.document);
    if (!record) return true;
    if (auto event = codex_line_to_event(*record)) batch_.push_back(std::move(*event));
    return true;
  }

  bool batch_full() const { return batch_.size() >= INGEST_BATCH_SIZE; }
  bool batch_empty() const { return batch_.empty(); }

  // Posts the batch; on success the cursor moves to the end of the last line read.
  Result<void> post_batch() {
    IngestPayload payload{metadata_, context_, std::move(batch_)};
    batch_ = {};
    batch_.reserve(INGEST_BATCH_SIZE);
    auto response = post_ingest(api_base_, api_key_, payload, post_options_);
    if (!response) return std::move(response).take_error();
    const std::uint32_t room = std::numeric_limits<std::uint32_t>::max() - ingested_;
    ingested_ += std::min(response->events, room);
    cursor_.offset = position_;
    return {};
  }

  std::uint32_t ingested() const { return ingested_; }

 private:
  std::string_view api_base_;
  std::string_view api_key_;
  const SessionMetadata& metadata_;
  const ProjectContext& context_;
  CodexSessionCursor& cursor_;
  const PostOptions& post_options_;
  std::uint64_t position_;
  std::vector<IngestEvent> batch_;
  std::uint32_t ingested_ = 0;
};

}  // namespace

Result<std::uint32_t> ingest_rollout_file(std::string_view api_base, std::string_view api_key,
                                          const std::filesystem::path& rollout,
                                          const SessionMetadata& metadata,
                                          const ProjectContext& context, CodexSessionCursor& cursor,
                                          const PostOptions& post_options) {
  auto file = ReadOnlyFile::open(rollout);
  if (!file) return fail("Failed to open rollout file: " + file.error());
  auto length = file->size();
  if (!length) return fail("Failed to stat rollout file: " + length.error());
  // A cursor past the end means the file was cut or replaced: read it from the start.
  const std::uint64_t start = cursor.offset <= *length ? cursor.offset : 0;
  if (auto sought = file->seek(start); !sought) {
    return fail("Failed to seek rollout file: " + sought.error());
  }

  RolloutRun run(api_base, api_key, metadata, context, cursor, post_options, start);
  LineReader lines(*file);
  for (;;) {
    auto line = lines.next();
    if (!line) return fail("Failed to read rollout file: " + line.error());
    if (!*line || !run.take(**line)) break;
    if (run.batch_full()) {
      if (auto posted = run.post_batch(); !posted) return std::move(posted).take_error();
    }
  }
  if (!run.batch_empty()) {
    if (auto posted = run.post_batch(); !posted) return std::move(posted).take_error();
  }
  return run.ingested();
}

}  // namespace tallowfen

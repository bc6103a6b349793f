#include "codex/rollout_ingest.h"

#include "codex/event_mapping.h"
#include "codex/rollout_line.h"
#include "ingest/line_reader.h"
#include "ingest/log_batches.h"
#include "ingest/log_line.h"

namespace tallowfen {

Result<std::uint32_t> ingest_rollout_file(std::string_view api_base, std::string_view api_key,
                                          const std::filesystem::path& rollout,
                                          const SessionMetadata& metadata,
                                          const ProjectContext& context, CodexSessionCursor& cursor,
                                          const PostOptions& post_options) {
  auto log = open_log_at(rollout, cursor.offset, "rollout");
  if (!log) return std::move(log).take_error();

  BatchPoster batches({api_base, api_key, post_options}, metadata, context, cursor.offset);
  LineReader lines(log->file);
  std::uint64_t position = log->start;  // just after the last line taken
  for (;;) {
    auto next = lines.next();
    if (!next) return fail("Failed to read rollout file: " + next.error());
    if (!*next) break;
    LogLine read = read_log_line(**next);
    if (read.fate == LogLine::Fate::kUnfinished) break;
    position += (*next)->length();
    if (read.fate == LogLine::Fate::kSkipped) continue;
    auto record = codex_line_from_document(*read.document);
    if (!record) continue;
    if (auto event = codex_line_to_event(*record)) {
      if (auto added = batches.add(std::move(*event), position); !added) {
        return std::move(added).take_error();
      }
    }
  }
  if (auto posted = batches.finish(position); !posted) return std::move(posted).take_error();
  return batches.ingested();
}

}  // namespace tallowfen

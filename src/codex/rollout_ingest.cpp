#include "codex/rollout_ingest.h"

#include "codex/event_mapping.h"
#include "codex/rollout_line.h"
#include "ingest/log_ingest.h"

namespace tallowfen {

Result<std::uint32_t> ingest_rollout_file(std::string_view api_base, std::string_view api_key,
                                          const std::filesystem::path& rollout,
                                          const SessionMetadata& metadata,
                                          const ProjectContext& context, CodexSessionCursor& cursor,
                                          const PostOptions& post_options) {
  return ingest_log_file(
      rollout, cursor.offset, "rollout", IngestTarget{api_base, api_key, post_options},
      [&] {
        return LogSession{metadata, context};
      },
      [](json::Document& line, std::vector<IngestEvent>& out) {
        auto record = codex_line_from_document(line);
        if (!record) return;
        if (auto event = codex_line_to_event(*record)) out.push_back(std::move(*event));
      });
}

}  // namespace tallowfen

#include "claude/header.h"

#include <new>

#include "claude/events.h"
#include "common/time_text.h"
#include "ingest/line_reader.h"
#include "ingest/text.h"
#include "json/json.h"
#include "platform/files.h"

namespace tallowfen {
namespace {

// The members of a line the facts are taken from; the rest of a line is only checked.
constexpr std::string_view kHeaderMembers[] = {"sessionId", "timestamp", "version", "cwd",
                                               "gitBranch"};

// What the scan has found so far; each field is taken from the first line that supplies it.
struct Found {
  std::optional<std::string> session_id;
  std::optional<std::string> timestamp;
  std::optional<std::string> version;
  std::optional<std::string> cwd;
  std::optional<std::string> git_branch;

  // The branch does not hold the scan open: once these four are known, reading stops.
  bool complete() const { return session_id && timestamp && version && cwd; }
};

void take_string(const json::Value& line, const char* key, std::optional<std::string>& field) {
  if (field || !line.is_object()) return;
  auto it = line.find(key);
  if (it != line.end() && it->is_string()) field = it->get<std::string>();
}

void take_facts(const json::Value& line, Found& found) {
  take_string(line, "sessionId", found.session_id);
  if (!found.timestamp) found.timestamp = claude_timestamp(line);
  take_string(line, "version", found.version);
  take_string(line, "cwd", found.cwd);
  if (!found.git_branch && line.is_object()) {
    auto it = line.find("gitBranch");
    if (it != line.end() && it->is_string() && !is_blank(it->get_ref<const std::string&>())) {
      found.git_branch = it->get<std::string>();
    }
  }
}

Result<std::optional<ClaudeTranscriptHeader>> scan(const std::filesystem::path& path,
                                                   const MillisClock& clock) {
  auto file = ReadOnlyFile::open(path);
  if (!file) return std::optional<ClaudeTranscriptHeader>();
  // A few lines are wanted: a small read keeps the memory a pass touches small.
  LineReader reader(*file, READ_BUFFER_SIZE);
  Found found;
  for (int taken = 0; taken < HEADER_SCAN_LINES && !found.complete(); ++taken) {
    auto next = reader.next();
    if (!next) {
      if (reader.ran_out_of_memory())
        return fail("Failed to read transcript file: " + next.error());
      continue;  // an unreadable line only costs itself
    }
    if (!*next) break;  // end of file
    const Line& line = **next;
    if (line.oversized()) continue;
    json::Fault fault{};
    auto parsed = json::parse(line.content(), json::keeping(kHeaderMembers), &fault);
    if (!parsed) {
      if (fault == json::Fault::kMemory)
        return fail("Failed to read transcript file: " + parsed.error());
      // A blank line, a write cut short, a byte-order mark: the line costs only itself, as it
      // does when the transcript's events are read.
      continue;
    }
    take_facts(*parsed, found);
  }
  if (!found.session_id) return std::optional<ClaudeTranscriptHeader>();
  return std::optional<ClaudeTranscriptHeader>(ClaudeTranscriptHeader{
      .session_id = std::move(*found.session_id),
      .timestamp = found.timestamp ? std::move(*found.timestamp) : utc_time_text(clock()),
      .version = found.version.value_or("unknown"),
      .cwd = std::move(found.cwd),
      .git_branch = std::move(found.git_branch),
  });
}

}  // namespace

Result<std::optional<ClaudeTranscriptHeader>> read_claude_transcript_header(
    const std::filesystem::path& path, const MillisClock& clock) {
  try {
    return scan(path, clock);
  } catch (const std::bad_alloc&) {
    return fail("Failed to read transcript file: memory ran out");
  }
}

Result<std::optional<ClaudeTranscriptHeader>> read_claude_transcript_header(
    const std::filesystem::path& path) {
  return read_claude_transcript_header(path, now_millis);
}

}  // namespace tallowfen

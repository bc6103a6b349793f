// The facts about a transcript's session, gathered from its first lines (a transcript has no
// header line of its own): session id, time, version, working directory and git branch.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/result.h"
#include "common/time_text.h"

namespace tallowfen {

struct ClaudeTranscriptHeader {
  std::string session_id;
  std::string timestamp;  // a line's time, else the time of the scan
  std::string version;    // "unknown" when no line names one
  std::optional<std::string> cwd;
  std::optional<std::string> git_branch;
};

// Lines looked at, whatever becomes of each.
inline constexpr int HEADER_SCAN_LINES = 50;

// The first occurrence of each fact in the first HEADER_SCAN_LINES lines. None when the file
// cannot be opened or no line names a "sessionId" string. A line that cannot be read or does
// not parse (blank, not JSON, not UTF-8, too long to be kept) is passed over and still counts
// toward HEADER_SCAN_LINES. The one error:
// memory ran out while reading, "Failed to read transcript file: {e}" (a failure of this read,
// not a transcript without a header).
Result<std::optional<ClaudeTranscriptHeader>> read_claude_transcript_header(
    const std::filesystem::path& path, const MillisClock& clock);
Result<std::optional<ClaudeTranscriptHeader>> read_claude_transcript_header(
    const std::filesystem::path& path);

}  // namespace tallowfen

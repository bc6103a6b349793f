// Writes large, realistic assistant logs for the benchmarks: Claude Code transcripts and Codex
// rollouts (long assistant texts, tool calls with big JSON inputs, tool results of several MB)
// and a Codex catalog. Files are streamed to disk, and a long line is written as it goes: neither
// is ever built whole in memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"

namespace tallowfen::bench {

struct LogRequest {
  std::uint64_t bytes = 0;  // the file ends with the first line that reaches this size
  // When set, one tool result line halfway through the file, at least this long and at most
  // about a megabyte longer: its text is a megabyte of the pool repeated, written as it goes.
  std::uint64_t long_line_bytes = 0;
  std::uint64_t seed = 1;
  std::string session_id = "00000000-0000-4000-8000-000000000001";
  std::string cwd = "/home/dev/work/project";
  std::int64_t start_millis = 1748772000000;  // 2025-06-01T10:00:00Z
};

struct WrittenLog {
  std::uint64_t bytes = 0;
  std::uint64_t lines = 0;
  std::uint64_t longest_line = 0;  // line end included
};

// Lines in Claude Code's transcript shapes: user prompts, assistant thinking, texts and tool
// uses, tool results (string or element-array content, with the toolUseResult copy the
// assistant keeps beside them) and summaries.
Result<WrittenLog> write_claude_transcript(const std::filesystem::path& path,
                                           const LogRequest& request);

// Lines in the Codex rollout shapes: a session_meta line first, then turn contexts, messages,
// reasoning, function calls with JSON argument texts, function call outputs whose output is a
// JSON text, and the event_msg lines that repeat them.
Result<WrittenLog> write_codex_rollout(const std::filesystem::path& path,
                                       const LogRequest& request);

// One catalog session: its id, its rollout path relative to the Codex home, and its time.
struct CatalogSession {
  std::string session_id;
  std::string rollout_path;
  std::string last_event_at;
};

// A catalog of `lines` lines: the given sessions (the newest, command-line, not deleted) and
// older filler sessions, some from other sources or deleted, in a shuffled order.
Result<void> write_codex_catalog(const std::filesystem::path& path,
                                 const std::vector<CatalogSession>& newest, std::size_t lines,
                                 std::uint64_t seed);

// A random version 4 UUID text.
std::string random_uuid(std::uint64_t seed, std::uint64_t index);

}  // namespace tallowfen::bench

// tallowfen-bench-memory: figure 3. One process that ingests one big log from offset 0 to an
// in-process stand-in (answering at once, forgetting bodies) and reports its peak resident
// memory against its idle resident memory just before, from /proc/self/status. The log is made
// beforehand by tallowfen-bench-gen, so this process never built it.
//
//   tallowfen-bench-memory claude|codex PATH
//
// Prints one line of figures and one Markdown table row.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "bench_context.h"
#include "claude/header.h"
#include "claude/transcript_ingest.h"
#include "codex/rollout_ingest.h"
#include "codex/session_meta.h"
#include "platform/files.h"

namespace {

using namespace tallowfen;

constexpr double kMiB = 1024.0 * 1024.0;

// A "VmXxx:   1234 kB" line of /proc/self/status, in bytes.
std::optional<std::uint64_t> status_bytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) != 0) continue;
    return std::stoull(line.substr(key.size() + 1)) * 1024;
  }
  return std::nullopt;
}

// Sets the peak (VmHWM) back to the current resident size; false where the kernel cannot.
bool reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

// The longest line of the file, line end included, read through a small buffer.
Result<std::uint64_t> longest_line(const std::filesystem::path& path) {
  auto file = ReadOnlyFile::open(path);
  if (!file) return std::move(file).take_error();
  std::vector<char> buffer(1 << 20);
  std::uint64_t longest = 0, current = 0;
  for (;;) {
    auto got = file->read(buffer.data(), buffer.size());
    if (!got) return std::move(got).take_error();
    if (*got == 0) break;
    for (std::size_t i = 0; i < *got; ++i) {
      ++current;
      if (buffer[i] == '\n') {
        longest = std::max(longest, current);
        current = 0;
      }
    }
  }
  return std::max(longest, current);
}

Result<std::uint64_t> ingest(const std::string& kind, const std::filesystem::path& path,
                             const std::string& base, std::string_view key) {
  if (kind == "claude") {
    auto header = read_claude_transcript_header(path);
    if (!header) return std::move(header).take_error();
    if (!*header) return fail("the transcript has no header");
    ClaudeFileCursor cursor;
    auto done = ingest_transcript_file(path, **header, cursor, base, key);
    if (!done) return std::move(done).take_error();
    return cursor.offset;
  }
  CatalogEntry entry;
  entry.session_id = "bench-memory";
  entry.rollout_path = path.filename().string();
  entry.created_at = "2025-06-01T10:00:00.000Z";
  auto meta = read_codex_session_meta(path);
  if (!meta) return std::move(meta).take_error();
  const auto [metadata, project] = build_codex_session_metadata(entry, *meta);
  CodexSessionCursor cursor{entry.rollout_path, 0};
  auto done = ingest_rollout_file(base, key, path, metadata, project, cursor);
  if (!done) return std::move(done).take_error();
  return cursor.offset;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::string(argv[1]) != "claude" && std::string(argv[1]) != "codex")) {
    std::cerr << "usage: tallowfen-bench-memory claude|codex PATH\n";
    return 2;
  }
  const std::string kind = argv[1];
  const std::filesystem::path path = argv[2];
  auto longest = longest_line(path);
  if (!longest) {
    std::cerr << "tallowfen-bench-memory: " << longest.error() << "\n";
    return 1;
  }
  const std::uint64_t file_bytes = std::filesystem::file_size(path);

  standin::StandinServer server;
  if (auto started = server.start(); !started) {
    std::cerr << "tallowfen-bench-memory: " << started.error() << "\n";
    return 1;
  }
  bench::make_server_cheap(server);

  const bool reset = reset_peak();
  const auto idle = status_bytes("VmRSS");
  const auto idle_peak = status_bytes("VmHWM");
  auto end = ingest(kind, path, server.base_url(), bench::BenchContext::kApiKey);
  const auto peak = status_bytes("VmHWM");
  const std::size_t posts = server.requests().size();
  server.stop();
  if (!end) {
    std::cerr << "tallowfen-bench-memory: " << end.error() << "\n";
    return 1;
  }
  if (*end != file_bytes) {
    std::cerr << "tallowfen-bench-memory: the cursor stopped at " << *end << " of " << file_bytes
              << " bytes\n";
    return 1;
  }
  if (!idle || !peak || !idle_peak) {
    std::cerr << "tallowfen-bench-memory: no memory figures in /proc/self/status\n";
    return 1;
  }
  // Without a reset the peak may still be the start-up's, which overstates the growth; the line
  // says so.
  const double growth = (static_cast<double>(*peak) - static_cast<double>(*idle)) / kMiB;
  const double budget = (3.0 * static_cast<double>(*longest)) / kMiB + 32.0;
  std::printf(
      "memory %s: file=%.1f MiB longest_line=%.1f MiB posts=%zu idle_rss=%.1f MiB "
      "peak_rss=%.1f MiB growth=%.1f MiB budget=%.1f MiB peak_reset=%s\n",
      kind.c_str(), file_bytes / kMiB, *longest / kMiB, posts, *idle / kMiB, *peak / kMiB, growth,
      budget, reset ? "yes" : "no (peak may include start-up)");
  std::printf(
      "| 3. Peak memory, %s (%.0f MiB file, longest line %.0f MiB) | **+%.0f MiB** over idle "
      "(idle %.0f MiB, peak %.0f MiB) | ≤ +3 × longest line + 32 MiB = %.0f MiB | %s |\n",
      kind.c_str(), file_bytes / kMiB, *longest / kMiB, growth, *idle / kMiB, *peak / kMiB, budget,
      growth <= budget ? "yes" : "**no**");
  return 0;
}

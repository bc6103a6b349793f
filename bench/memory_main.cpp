// tallowfen-bench-memory: figure 3. One process that ingests one big log from offset 0 to an
// in-process stand-in (answering at once, forgetting bodies) and reports its peak resident
// memory against its idle resident memory just before, from /proc/self/status. The log is made
// beforehand by tallowfen-bench-gen, so this process never built it.
//
//   tallowfen-bench-memory claude|codex PATH
//
// Checks that the cursor ends at the end of the file and that exactly the lines above the
// ceiling (MAX_LINE_BYTES) were reported, then prints one line of figures and one Markdown
// table row.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "bench_context.h"
#include "claude/header.h"
#include "claude/transcript_ingest.h"
#include "codex/rollout_ingest.h"
#include "codex/session_meta.h"
#include "ingest/line_reader.h"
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

// What the memory bound depends on: the longest line the reader keeps, and the lines longer
// than it keeps (MAX_LINE_BYTES), which are read through and reported, one line each.
struct LineLengths {
  std::uint64_t longest_kept = 0;  // line end included
  std::uint64_t longest = 0;
  std::size_t over_ceiling = 0;
};

LineLengths& operator+=(LineLengths& lengths, std::uint64_t line) {
  lengths.longest = std::max(lengths.longest, line);
  if (line > MAX_LINE_BYTES) {
    ++lengths.over_ceiling;
  } else {
    lengths.longest_kept = std::max(lengths.longest_kept, line);
  }
  return lengths;
}

// The lengths of the file's lines, read through a small buffer.
Result<LineLengths> line_lengths(const std::filesystem::path& path) {
  auto file = ReadOnlyFile::open(path);
  if (!file) return std::move(file).take_error();
  std::vector<char> buffer(1 << 20);
  LineLengths lengths;
  std::uint64_t current = 0;
  for (;;) {
    auto got = file->read(buffer.data(), buffer.size());
    if (!got) return std::move(got).take_error();
    if (*got == 0) break;
    const char* rest = buffer.data();
    const char* end = buffer.data() + *got;
    while (const void* found = std::memchr(rest, '\n', static_cast<std::size_t>(end - rest))) {
      const char* newline = static_cast<const char*>(found);
      lengths += current + static_cast<std::uint64_t>(newline + 1 - rest);
      current = 0;
      rest = newline + 1;
    }
    current += static_cast<std::uint64_t>(end - rest);
  }
  if (current > 0) lengths += current;
  return lengths;
}

Result<std::uint64_t> ingest(const std::string& kind, const std::filesystem::path& path,
                             const std::string& base, std::string_view key,
                             const std::function<void(std::string_view)>& report) {
  if (kind == "claude") {
    auto header = read_claude_transcript_header(path);
    if (!header) return std::move(header).take_error();
    if (!*header) return fail("the transcript has no header");
    ClaudeFileCursor cursor;
    RefusedEvents refused;
    auto done = ingest_transcript_file(path, **header, cursor, base, key, &refused, {}, report);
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
  RefusedEvents refused;
  auto done = ingest_rollout_file(base, key, path, metadata, project, cursor, &refused, {}, report);
  if (!done) return std::move(done).take_error();
  return cursor.offset;
}

// The most the ingest may grow by: 3 × the longest line it keeps (the line, its decoded copy and
// their neighbours) and, when a line is above the ceiling, MAX_LINE_BYTES and one read (what the
// reader holds before it lets such a line go), whichever is more; both plus 32 MiB for what
// earlier lines, the HTTP client and the in-process server leave with the allocator.
struct Budget {
  double mib;
  std::string text;
};

Budget budget(const LineLengths& lengths) {
  const double slack = 32.0;
  Budget kept{3.0 * static_cast<double>(lengths.longest_kept) / kMiB + slack,
              "≤ +3 × longest kept line + 32 MiB"};
  if (lengths.over_ceiling == 0) return kept;
  // The line reader's default read.
  Budget over{static_cast<double>(MAX_LINE_BYTES + DEFAULT_READ_SIZE) / kMiB + slack,
              "≤ +MAX_LINE_BYTES + one read + 32 MiB"};
  return kept.mib > over.mib ? kept : over;
}

// What the file holds, for the table's first column.
std::string file_text(const std::string& kind, std::uint64_t file_bytes,
                      const LineLengths& lengths) {
  char text[256];
  if (lengths.over_ceiling == 0) {
    std::snprintf(text, sizeof text, "%s (%.0f MiB file, longest line %.0f MiB)", kind.c_str(),
                  file_bytes / kMiB, lengths.longest / kMiB);
  } else {
    std::snprintf(text, sizeof text,
                  "%s, a line above the ceiling (%.0f MiB file, a line of %.1f MiB read through "
                  "and reported once; longest kept line %.0f MiB)",
                  kind.c_str(), file_bytes / kMiB, lengths.longest / kMiB,
                  lengths.longest_kept / kMiB);
  }
  return text;
}

int fault(const std::string& text) {
  std::cerr << "tallowfen-bench-memory: " << text << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::string(argv[1]) != "claude" && std::string(argv[1]) != "codex")) {
    std::cerr << "usage: tallowfen-bench-memory claude|codex PATH\n";
    return 2;
  }
  const std::string kind = argv[1];
  const std::filesystem::path path = argv[2];
  auto lengths = line_lengths(path);
  if (!lengths) return fault(lengths.error());
  const std::uint64_t file_bytes = std::filesystem::file_size(path);

  standin::StandinServer server;
  if (auto started = server.start(); !started) return fault(started.error());
  bench::make_server_cheap(server);
  std::size_t reports = 0;
  const auto report = bench::counting_report(reports);

  const bool reset = reset_peak();
  const auto idle = status_bytes("VmRSS");
  const auto idle_peak = status_bytes("VmHWM");
  auto end = ingest(kind, path, server.base_url(), bench::BenchContext::kApiKey, report);
  const auto peak = status_bytes("VmHWM");
  const std::size_t posts = server.requests().size();
  server.stop();
  if (!end) return fault(end.error());
  if (*end != file_bytes) {
    return fault("the cursor stopped at " + std::to_string(*end) + " of " +
                 std::to_string(file_bytes) + " bytes");
  }
  // A line above the ceiling is reported once; every other line is read.
  if (reports != lengths->over_ceiling) {
    return fault(std::to_string(reports) + " line(s) reported for " +
                 std::to_string(lengths->over_ceiling) + " line(s) above the ceiling");
  }
  if (!idle || !peak || !idle_peak) return fault("no memory figures in /proc/self/status");
  // Without a reset the peak may still be the start-up's, which overstates the growth; the line
  // says so.
  const double growth = (static_cast<double>(*peak) - static_cast<double>(*idle)) / kMiB;
  const Budget bound = budget(*lengths);
  std::printf(
      "memory %s: file=%.1f MiB longest_line=%.1f MiB longest_kept=%.1f MiB reported=%zu "
      "posts=%zu idle_rss=%.1f MiB peak_rss=%.1f MiB growth=%.1f MiB budget=%.1f MiB "
      "peak_reset=%s\n",
      kind.c_str(), file_bytes / kMiB, lengths->longest / kMiB, lengths->longest_kept / kMiB,
      reports, posts, *idle / kMiB, *peak / kMiB, growth, bound.mib,
      reset ? "yes" : "no (peak may include start-up)");
  std::printf(
      "| 3. Peak memory, %s | **+%.0f MiB** over idle (idle %.0f MiB, peak %.0f MiB) | %s = %.0f "
      "MiB | %s |\n",
      file_text(kind, file_bytes, *lengths).c_str(), growth, *idle / kMiB, *peak / kMiB,
      bound.text.c_str(), bound.mib, growth <= bound.mib ? "yes" : "**no**");
  return 0;
}

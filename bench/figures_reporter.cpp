/*
 * Collects per-iteration samples from every finished run while still printing the usual console
 * lines, then turns them into the Markdown figures table. `ReportRuns` must have seen all runs
 * before `print_figures`, because each print function looks its benchmarks up by function name in
 * `samples_` and takes medians over the repetitions. A benchmark that never produced a sample just
 * drops its row or its fragment of a row. Each target comparison fills the Met column.
 */
#include "figures_reporter.h"

#include <algorithm>
#include <cstdio>

#include "benchmarks.h"

namespace tallowfen::bench {
namespace {

// Takes its vector by value, so sorting leaves the caller's copy alone. With an even count it
// averages the middle two: {3, 1, 4, 2} sorts to {1, 2, 3, 4}, mid is 2, giving (2 + 3) / 2 = 2.5.
// Empty gives 0.
double median_of(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// All four doubles are always passed and the pattern uses as many as it names; the text is cut at
// 255 characters.
std::string format(const char* pattern, double a, double b = 0, double c = 0, double d = 0) {
  char text[256];
  std::snprintf(text, sizeof text, pattern, a, b, c, d);
  return text;
}

void row(std::ostream& out, const std::string& figure, const std::string& measured,
         const std::string& target, const std::string& met) {
  out << "| " << figure << " | " << measured << " | " << target << " | " << met << " |\n";
}

}  // namespace

void FiguresReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    // Errors are counted before the filter below. Only iteration runs (not aggregate rows) without
    // an error and with iterations become samples.
    if (run.error_occurred) ++failed_runs_;
    if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
    const double iterations = static_cast<double>(run.iterations);
    double bytes = 0;
    if (auto it = run.counters.find(kBytesCounter); it != run.counters.end()) bytes = it->second;
    // Accumulated times are divided by the iteration count, so 2.0 s real over 4 iterations gives
    // 0.5 s. The bytes counter is taken as reported, or 0 when the run set none. Keying by
    // function name gathers every repetition of one benchmark into one vector.
    samples_[run.run_name.function_name].push_back(
        {run.real_accumulated_time / iterations, run.cpu_accumulated_time / iterations, bytes});
  }
}

std::optional<FiguresReporter::Median> FiguresReporter::median(const std::string& name) const {
  auto it = samples_.find(name);
  if (it == samples_.end() || it->second.empty()) return std::nullopt;
  std::vector<double> real, cpu, bytes;
  for (const Sample& s : it->second) {
    real.push_back(s.real_seconds);
    cpu.push_back(s.cpu_seconds);
    bytes.push_back(s.bytes);
  }
  // Each field's median is taken on its own, so real, CPU and bytes may come from different
  // repetitions.
  return Median{median_of(real), median_of(cpu), median_of(bytes), it->second.size()};
}

void FiguresReporter::print_figures(std::ostream& out) const {
  out << "\n| Figure | Measured (median of runs) | Target | Met |\n|---|---|---|---|\n";
  print_ingest(out);
  print_idle(out);
  print_render(out);
  print_line_reader(out);
  print_repeated_keys(out);
}

void FiguresReporter::print_ingest(std::ostream& out) const {
  for (const std::string source : {"claude", "codex"}) {
    const char* function = source == "claude" ? "ingest_transcript_file" : "ingest_rollout_file";
    auto ingest = median("ingest/" + source);
    auto simd = median("simdjson/" + source);
    auto parse = median("parse/" + source);
    // Without the ingest run there is no row for the source, even when its references ran.
    if (!ingest) continue;
    const std::string figure = "1. Ingest throughput, " + source + " (`" + function + "`, " +
                               format("%.0f MB", ingest->bytes / 1e6) + ")";
    if (simd) {
      // Ingest at 700 MB/s against simdjson at 1400 MB/s gives 0.5, which meets the 0.35 target.
      // The CPU ratio puts seconds in the inverse order, so that, for equal bytes, it reads like
      // the throughput ratio.
      const double ratio = ingest->mb_per_second() / simd->mb_per_second();
      // The same ratio in CPU time of the ingesting thread: without the server's share of the
      // wall time, and less shaken by other load on the machine.
      const double cpu_ratio = simd->cpu_seconds / ingest->cpu_seconds;
      row(out, figure,
          format("%.0f MB/s = **%.2f ×** simdjson (%.0f MB/s); in CPU time %.2f ×",
                 ingest->mb_per_second(), ratio, simd->mb_per_second(), cpu_ratio),
          "≥ 0.35 × simdjson", ratio >= 0.35 ? "yes" : "**no**");
    }
    if (parse) {
      row(out, "1. Parse baseline, " + source + " (line reader and `json::parse`)",
          format("%.0f MB/s; ingest is %.2f × it", parse->mb_per_second(),
                 ingest->mb_per_second() / parse->mb_per_second()),
          "none (reported)", "–");
    }
  }
}

void FiguresReporter::print_idle(std::ostream& out) const {
  // Manual time: the CPU time of the thread that runs the turns.
  auto ms = [](const Median& m) { return m.real_seconds * 1e3; };
  // Gives an empty string when the benchmark is missing, so its fragment drops out. The parts row
  // is printed only if at least one fragment remains.
  auto part = [&](const char* text, const std::string& name) {
    auto m = median(name);
    return m ? format(text, ms(*m)) : std::string();
  };
  for (const std::string source : {"codex", "claude"}) {
    const bool codex = source == "codex";
    const std::string name = codex ? "Codex" : "Claude";
    auto turn = median("idle_turn/" + source);
    if (turn) {
      row(out,
          "2. Idle turn, " + name + " (`" + source +
              "_sync_turn`: credentials from the fallback file, the pass, the state saved)",
          format("**%.2f ms** CPU per turn on the loop's thread, each after a pause", ms(*turn)),
          "≤ 2 ms", turn->real_seconds <= 2e-3 ? "yes" : "**no**");
    }
    // The parts, back to back: with warm caches.
    std::string parts =
        part("turns back to back %.2f ms; ", "idle_part/" + source + "_turn_back_to_back");
    parts += part("the pass %.2f ms", "idle_pass/" + source);
    if (codex) {
      if (auto catalog = median("idle_part/codex_catalog")) {
        parts += format(" (the catalog read, %.2f MB, %.2f ms", catalog->bytes / 1e6, ms(*catalog));
        parts += part("; the sessions %.2f ms)", "idle_part/codex_sessions");
      }
    } else {
      parts += part(" (listing and sorting %.2f ms)", "idle_part/claude_listing");
    }
    parts += part("; loading the credentials %.2f ms", "idle_part/credentials");
    parts += part("; saving the state %.2f ms", "idle_part/" + source + "_save");
    if (!parts.empty())
      row(out, "2. Idle turn, " + name + ", its parts", parts, "none (reported)", "–");
  }
}

void FiguresReporter::print_render(std::ostream& out) const {
  if (auto render = median("render/batch_50x20000")) {
    row(out, "4. Payload rendering, 50 events × 20,000 characters",
        format("%.0f MB/s (%.2f MB per batch in %.2f ms)", render->mb_per_second(),
               render->bytes / 1e6, render->real_seconds * 1e3),
        "none (reported)", "–");
  }
}

void FiguresReporter::print_line_reader(std::ostream& out) const {
  for (const std::string source : {"claude", "codex"}) {
    auto lines = median("line_reader/" + source);
    auto plain = median("plain_read/" + source);
    if (!lines) continue;
    // MB/s divided by 1e3 gives GB/s, so 1600 MB/s becomes 1.60 GB/s and meets the 1.5 target.
    const double gb = lines->mb_per_second() / 1e3;
    std::string measured = format("**%.2f GB/s**", gb);
    if (plain) {
      measured +=
          format("; a plain read in 128 KiB chunks %.2f GB/s (the reader %.2f × it)",
                 plain->mb_per_second() / 1e3, lines->mb_per_second() / plain->mb_per_second());
    }
    row(out,
        "5. Line reader, " + source + " (`LineReader`, " + format("%.0f MB", lines->bytes / 1e6) +
            ", every line given and released)",
        measured, "≥ 1.5 GB/s", gb >= 1.5 ? "yes" : "**no**");
  }
}

void FiguresReporter::print_repeated_keys(std::ostream& out) const {
  auto repeated = median("json_keys/repeated");
  auto claude = median("json_lines/claude");
  auto codex = median("json_lines/codex");
  // The row needs all three runs; `distinct` alone is optional.
  if (!repeated || !claude || !codex) return;
  // The ordinary lines of both logs together.
  const double ordinary =
      (claude->bytes + codex->bytes) / (claude->real_seconds + codex->real_seconds) / 1e6;
  const double ratio = repeated->mb_per_second() / ordinary;
  std::string measured = format("%.0f MB/s = **%.2f ×** the ordinary lines (%.0f MB/s)",
                                repeated->mb_per_second(), ratio, ordinary);
  if (auto distinct = median("json_keys/distinct")) {
    measured += format("; the same line with distinct keys %.0f MB/s", distinct->mb_per_second());
  }
  row(out,
      "6. `json::parse`, a line of 300,000 objects that repeat a key (" +
          format("%.1f MB", repeated->bytes / 1e6) + "), against both logs' lines in memory",
      measured, "≥ 0.5 × the ordinary lines", ratio >= 0.5 ? "yes" : "**no**");
}

}  // namespace tallowfen::bench

#include "figures_reporter.h"

#include <algorithm>
#include <cstdio>

#include "benchmarks.h"

namespace tallowfen::bench {
namespace {

double median_of(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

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
    if (run.error_occurred) ++failed_runs_;
    if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
    const double iterations = static_cast<double>(run.iterations);
    double bytes = 0;
    if (auto it = run.counters.find(kBytesCounter); it != run.counters.end()) bytes = it->second;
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
  return Median{median_of(real), median_of(cpu), median_of(bytes), it->second.size()};
}

void FiguresReporter::print_figures(std::ostream& out) const {
  out << "\n| Figure | Measured (median of runs) | Target | Met |\n|---|---|---|---|\n";
  for (const char* source : {"claude", "codex"}) {
    const std::string s = source;
    const char* function = s == "claude" ? "ingest_transcript_file" : "ingest_rollout_file";
    auto ingest = median("ingest/" + s);
    auto parse = median("parse/" + s);
    auto simd = median("simdjson/" + s);
    if (ingest && parse) {
      const double ratio = ingest->mb_per_second() / parse->mb_per_second();
      // The same ratio in CPU time of the ingesting thread, without the server's share of the
      // wall time and less shaken by other load on the machine.
      const double cpu_ratio = parse->cpu_seconds / ingest->cpu_seconds;
      row(out,
          "1. Ingest throughput, " + s + " (`" + function + "`, " +
              format("%.0f MB", ingest->bytes / 1e6) + ")",
          format("%.0f MB/s = **%.2f ×** parse baseline (%.0f MB/s); in CPU time %.2f ×",
                 ingest->mb_per_second(), ratio, parse->mb_per_second(), cpu_ratio),
          "≥ 0.5 × parse baseline", ratio >= 0.5 ? "yes" : "**no**");
    }
    if (ingest && simd) {
      row(out, "1. Ingest against simdjson parse, " + s,
          format("%.2f × (simdjson %.0f MB/s)", ingest->mb_per_second() / simd->mb_per_second(),
                 simd->mb_per_second()),
          "none (reported)", "–");
    }
  }
  if (auto pass = median("idle_pass/codex")) {
    std::string measured = format("**%.2f ms** CPU per pass", pass->cpu_seconds * 1e3);
    if (auto catalog = median("idle_part/codex_catalog")) {
      measured +=
          format("; of which the catalog read (%.2f MB) %.2f ms = %.0f %%", catalog->bytes / 1e6,
                 catalog->cpu_seconds * 1e3, 100 * catalog->cpu_seconds / pass->cpu_seconds);
    }
    if (auto sessions = median("idle_part/codex_sessions")) {
      measured += format("; the sessions without it %.2f ms", sessions->cpu_seconds * 1e3);
    }
    row(out, "2. Idle pass, Codex", measured, "≤ 2 ms",
        pass->cpu_seconds <= 2e-3 ? "yes" : "**no**");
  }
  if (auto pass = median("idle_pass/claude")) {
    std::string measured = format("**%.2f ms** CPU per pass", pass->cpu_seconds * 1e3);
    if (auto discovery = median("idle_part/claude_discovery")) {
      measured += format("; of which listing and sorting %.2f ms", discovery->cpu_seconds * 1e3);
    }
    row(out, "2. Idle pass, Claude", measured, "≤ 2 ms",
        pass->cpu_seconds <= 2e-3 ? "yes" : "**no**");
  }
  if (auto render = median("render/batch_50x20000")) {
    row(out, "4. Payload rendering, 50 events × 20,000 characters",
        format("%.0f MB/s (%.2f MB per batch in %.2f ms)", render->mb_per_second(),
               render->bytes / 1e6, render->real_seconds * 1e3),
        "none (reported)", "–");
  }
}

}  // namespace tallowfen::bench

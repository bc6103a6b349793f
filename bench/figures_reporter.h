// Prints Google Benchmark's usual console lines and keeps every run, so that at the end the
// run's figures (throughputs, ratios, CPU times, each against its target) come out as one
// Markdown table for bench/README.md.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tallowfen::bench {

class FiguresReporter : public benchmark::ConsoleReporter {
 public:
  explicit FiguresReporter(OutputOptions options) : ConsoleReporter(options) {}

  void ReportRuns(const std::vector<Run>& runs) override;

  // The figures table, from the median of each benchmark's repetitions.
  void print_figures(std::ostream& out) const;
  // Runs that stopped with an error (a failed ingest, an idle pass that posted, ...).
  std::size_t failed_runs() const { return failed_runs_; }

 private:
  struct Sample {
    double real_seconds;  // per iteration; the turn thread's CPU time for the idle figures
    double cpu_seconds;   // per iteration, the benchmark's thread
    double bytes;         // per iteration
  };
  struct Median {
    double real_seconds = 0;
    double cpu_seconds = 0;
    double bytes = 0;
    std::size_t runs = 0;
    double mb_per_second() const { return real_seconds > 0 ? bytes / real_seconds / 1e6 : 0; }
  };
  std::optional<Median> median(const std::string& name) const;
  void print_ingest(std::ostream& out) const;
  void print_idle(std::ostream& out) const;
  void print_render(std::ostream& out) const;
  void print_line_reader(std::ostream& out) const;
  void print_repeated_keys(std::ostream& out) const;

  std::map<std::string, std::vector<Sample>> samples_;
  std::size_t failed_runs_ = 0;
};

}  // namespace tallowfen::bench

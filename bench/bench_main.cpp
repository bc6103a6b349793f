// tallowfen-bench: figures 1, 2, 4, 5 and 6 side by side in one process (figure 3, memory, needs a
// process of its own: tallowfen-bench-memory). Google Benchmark's flags work as usual; ours:
//
//   --size=200M          each of the two big logs of figure 1
//   --idle-file=10M      each unchanged log of the idle passes
//   --idle-sessions=20   unchanged logs per source
//   --catalog-lines=5000
//   --idle-turns=50      turns per run of the idle turn figure
//   --keep-files         leave the temporary folder (its path is printed)
//   --figures-out=FILE   write the figures table there instead of standard output
//
// At the end the figures come out as a Markdown table; the exit status is 1 when any run
// stopped with an error.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iostream>

#include "bench_context.h"
#include "benchmarks.h"
#include "figures_reporter.h"
#include "sizes.h"

namespace {

using tallowfen::bench::BenchSettings;

bool read_flag(std::string_view arg, BenchSettings& settings) {
  using tallowfen::bench::flag_value;
  using tallowfen::bench::parse_size;
  if (arg == "--keep-files") {
    settings.keep_files = true;
    return true;
  }
  struct Size {
    const char* name;
    std::uint64_t* target;
  };
  std::uint64_t sessions = settings.idle_sessions, lines = settings.catalog_lines,
                turns = settings.idle_turns;
  for (Size size : {Size{"size", &settings.log_bytes}, Size{"idle-file", &settings.idle_file_bytes},
                    Size{"idle-sessions", &sessions}, Size{"catalog-lines", &lines},
                    Size{"idle-turns", &turns}}) {
    if (auto value = flag_value(arg, size.name)) {
      auto parsed = parse_size(*value);
      if (!parsed || *parsed == 0) return false;
      *size.target = *parsed;
      settings.idle_sessions = static_cast<std::size_t>(sessions);
      settings.catalog_lines = static_cast<std::size_t>(lines);
      settings.idle_turns = static_cast<std::size_t>(turns);
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // A reporter of our own does not follow --benchmark_color by itself.
  bool color = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--benchmark_color=false" || arg == "--benchmark_color=no") color = false;
  }
  benchmark::Initialize(&argc, argv);
  BenchSettings settings;
  std::string figures_out;
  for (int i = 1; i < argc; ++i) {
    if (auto value = tallowfen::bench::flag_value(argv[i], "figures-out")) {
      figures_out = *value;
    } else if (!read_flag(argv[i], settings)) {
      std::cerr << "tallowfen-bench: unknown argument " << argv[i] << "\n";
      return 2;
    }
  }
  auto context = tallowfen::bench::BenchContext::create(settings);
  if (!context) {
    std::cerr << "tallowfen-bench: " << context.error() << "\n";
    return 1;
  }
  if (settings.keep_files) std::cerr << "Files in " << (*context)->folder().string() << "\n";

  tallowfen::bench::register_parse_benchmarks(**context);
  tallowfen::bench::register_ingest_benchmarks(**context);
  tallowfen::bench::register_idle_benchmarks(**context);
  tallowfen::bench::register_render_benchmarks(**context);
  tallowfen::bench::register_line_read_benchmarks(**context);

  tallowfen::bench::FiguresReporter reporter(color ? benchmark::ConsoleReporter::OO_ColorTabular
                                                   : benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (figures_out.empty()) {
    reporter.print_figures(std::cout);
  } else {
    std::ofstream out(figures_out);
    reporter.print_figures(out);
    if (!out) {
      std::cerr << "tallowfen-bench: cannot write " << figures_out << "\n";
      return 1;
    }
  }
  benchmark::Shutdown();
  if (reporter.failed_runs() > 0) {
    std::cerr << "tallowfen-bench: " << reporter.failed_runs() << " run(s) stopped with an error\n";
    return 1;
  }
  return 0;
}

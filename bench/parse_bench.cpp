// The parse baseline: the same line reading the sources use, then only a parse of each line,
// with the project's parser and with simdjson (the fastest honest parse we know of).
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include "benchmarks.h"
#include "ingest/line_reader.h"
#include "json/json.h"
#include "platform/files.h"

namespace tallowfen::bench {
namespace {

// Calls `parse` on every line of the file; the error of the first failed read, if any.
template <class Parse>
Result<std::uint64_t> for_each_line(const std::filesystem::path& path, Parse&& parse) {
  auto file = ReadOnlyFile::open(path);
  if (!file) return std::move(file).take_error();
  LineReader lines(*file);
  std::uint64_t bytes = 0;
  for (;;) {
    auto next = lines.next();
    if (!next) return std::move(next).take_error();
    if (!*next) return bytes;
    bytes += (*next)->length();
    parse((*next)->bytes);
  }
}

template <class Parse>
void run_parse(benchmark::State& state, const Result<GeneratedFile>& log, Parse&& parse) {
  if (!log) return state.SkipWithError(log.error().c_str());
  std::uint64_t bytes = 0;
  std::uint64_t failed = 0;
  for (auto _ : state) {
    auto read = for_each_line(log->path, [&](std::string_view line) { failed += !parse(line); });
    if (!read) return state.SkipWithError(read.error().c_str());
    bytes = *read;
  }
  state.counters[kBytesCounter] = static_cast<double>(bytes);
  // Every generated line is JSON; a failure means the generator or a parser is broken.
  if (failed != 0) state.SkipWithError("a line failed to parse");
}

void register_for(BenchContext& context, std::string_view source,
                  Result<GeneratedFile> (BenchContext::*log)()) {
  const std::string name(source);
  benchmark::RegisterBenchmark(("parse/" + name).c_str(),
                               [&context, log](benchmark::State& s) {
                                 run_parse(s, (context.*log)(), [](std::string_view line) {
                                   auto value = json::parse(line);
                                   benchmark::DoNotOptimize(value);
                                   return value.ok();
                                 });
                               })
      ->Iterations(1)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);

  benchmark::RegisterBenchmark(("simdjson/" + name).c_str(),
                               [&context, log](benchmark::State& s) {
                                 simdjson::dom::parser parser;
                                 run_parse(s, (context.*log)(), [&parser](std::string_view line) {
                                   // The line is copied into the parser's padded buffer, as
                                   // simdjson requires.
                                   auto element = parser.parse(line.data(), line.size(),
                                                               /*realloc_if_needed=*/true);
                                   benchmark::DoNotOptimize(element);
                                   return element.error() == simdjson::SUCCESS;
                                 });
                               })
      ->Iterations(1)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

void register_parse_benchmarks(BenchContext& context) {
  register_for(context, "claude", &BenchContext::claude_log);
  register_for(context, "codex", &BenchContext::codex_log);
}

}  // namespace tallowfen::bench

// The parse references. For figure 1: simdjson (a parser we did not write, the fastest honest
// parse we know of) over every line of a log it loaded whole, and our own parse baseline (the
// sources' line reading, then only json::parse of each line). For figure 6: json::parse of lines
// already in memory, ordinary log lines beside one line of small objects that repeat a key.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <memory>

#include "benchmarks.h"
#include "each_line.h"
#include "json/json.h"

namespace tallowfen::bench {
namespace {

static_assert(LogBuffer::kPadding >= simdjson::SIMDJSON_PADDING,
              "simdjson reads up to SIMDJSON_PADDING bytes past a document");

// Every generated line is JSON; a line that fails means the generator or a parser is broken.
void report(benchmark::State& state, std::uint64_t bytes, std::uint64_t failed) {
  state.counters[kBytesCounter] = static_cast<double>(bytes);
  if (failed != 0) state.SkipWithError("a line failed to parse");
}

bool our_parse(std::string_view line) {
  auto value = json::parse(line);
  benchmark::DoNotOptimize(value);
  return value.ok();
}

void parse_baseline(benchmark::State& state, const Result<GeneratedFile>& log) {
  if (!log) return state.SkipWithError(log.error().c_str());
  std::uint64_t bytes = 0, failed = 0;
  for (auto _ : state) {
    auto read =
        read_each_line(log->path, [&](std::string_view line) { failed += !our_parse(line); });
    if (!read) return state.SkipWithError(read.error().c_str());
    bytes = *read;
  }
  report(state, bytes, failed);
}

// simdjson's parser for one log, kept from run to run as simdjson means it to be: its buffers
// grow to the longest line once, in a first pass that is not timed.
struct SimdjsonReader {
  simdjson::dom::parser parser;
  bool warm = false;
};

// simdjson loads the whole file (into a buffer kept between runs, as LogBuffer says) and parses
// every line where it lies: a line's bytes are followed by the rest of the buffer and its zero
// padding, so at least SIMDJSON_PADDING readable bytes follow every line, as simdjson requires
// of a buffer it parses without copying. The bytes read, or the error of the read.
Result<std::uint64_t> simdjson_pass(BenchContext& context, const GeneratedFile& log,
                                    simdjson::dom::parser& parser, std::uint64_t& failed) {
  auto text = context.read_whole(log);
  if (!text) return std::move(text).take_error();
  each_line_in(*text, [&](std::string_view line) {
    auto element = parser.parse(reinterpret_cast<const std::uint8_t*>(line.data()), line.size(),
                                /*realloc_if_needed=*/false);
    benchmark::DoNotOptimize(element);
    failed += element.error() != simdjson::SUCCESS;
  });
  return text->size();
}

void simdjson_parse(benchmark::State& state, BenchContext& context,
                    const Result<GeneratedFile>& log, SimdjsonReader& reader) {
  if (!log) return state.SkipWithError(log.error().c_str());
  std::uint64_t bytes = 0, failed = 0;
  if (!reader.warm) {
    if (auto warmed = simdjson_pass(context, *log, reader.parser, failed); !warmed) {
      return state.SkipWithError(warmed.error().c_str());
    }
    reader.warm = true;
  }
  for (auto _ : state) {
    auto read = simdjson_pass(context, *log, reader.parser, failed);
    if (!read) return state.SkipWithError(read.error().c_str());
    bytes = *read;
  }
  report(state, bytes, failed);
}

// json::parse of every line of the log, already in memory.
void parse_in_memory(benchmark::State& state, BenchContext& context,
                     const Result<GeneratedFile>& log) {
  if (!log) return state.SkipWithError(log.error().c_str());
  auto text = context.read_whole(*log);
  if (!text) return state.SkipWithError(text.error().c_str());
  std::uint64_t failed = 0;
  for (auto _ : state) {
    each_line_in(*text, [&](std::string_view line) { failed += !our_parse(line); });
  }
  report(state, text->size(), failed);
}

// One line of 300,000 small objects in an array: `object` repeated, comma separated.
std::string line_of_objects(std::string_view object) {
  constexpr std::size_t kObjects = 300'000;
  std::string line = "[";
  line.reserve(kObjects * (object.size() + 1) + 2);
  for (std::size_t i = 0; i < kObjects; ++i) {
    if (i > 0) line += ',';
    line += object;
  }
  line += "]\n";
  return line;
}

void parse_line_of_objects(benchmark::State& state, std::string_view object) {
  const std::string line = line_of_objects(object);
  std::uint64_t failed = 0;
  for (auto _ : state) failed += !our_parse(line);
  report(state, line.size(), failed);
}

void register_for(BenchContext& context, const std::string& source, LogOf log) {
  benchmark::RegisterBenchmark(
      ("parse/" + source).c_str(),
      [&context, log](benchmark::State& s) { parse_baseline(s, (context.*log)()); })
      ->Iterations(1)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(
      ("simdjson/" + source).c_str(),
      [&context, log, reader = std::make_shared<SimdjsonReader>()](benchmark::State& s) {
        simdjson_parse(s, context, (context.*log)(), *reader);
      })
      ->Iterations(1)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(
      ("json_lines/" + source).c_str(),
      [&context, log](benchmark::State& s) { parse_in_memory(s, context, (context.*log)()); })
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

void register_parse_benchmarks(BenchContext& context) {
  register_for(context, "claude", &BenchContext::claude_log);
  register_for(context, "codex", &BenchContext::codex_log);
  // A later duplicate key replaces the earlier value; the same line with two distinct keys per
  // object shows what the small objects cost by themselves.
  benchmark::RegisterBenchmark(
      "json_keys/repeated",
      [](benchmark::State& s) { parse_line_of_objects(s, R"({"a":1,"a":2})"); })
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(
      "json_keys/distinct",
      [](benchmark::State& s) { parse_line_of_objects(s, R"({"a":1,"b":2})"); })
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
}

}  // namespace tallowfen::bench

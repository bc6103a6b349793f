// Figure 5: the line reader over each big log, every line given and then released as ingest
// does, beside a plain read of the same file in large chunks into one reused buffer (what `cat`
// does), the most any reader of the file could do.
#include <benchmark/benchmark.h>

#include <memory>

#include "benchmarks.h"
#include "each_line.h"
#include "platform/files.h"

namespace tallowfen::bench {
namespace {

Result<std::uint64_t> read_lines(const std::filesystem::path& path) {
  return read_each_line(path, [](std::string_view line) { benchmark::DoNotOptimize(line.data()); });
}

// cat's own buffer size.
constexpr std::size_t kChunk = 128 * 1024;

Result<std::uint64_t> read_chunks(const std::filesystem::path& path, char* buffer) {
  auto file = ReadOnlyFile::open(path);
  if (!file) return std::move(file).take_error();
  std::uint64_t bytes = 0;
  for (;;) {
    auto got = file->read(buffer, kChunk);
    if (!got) return std::move(got).take_error();
    if (*got == 0) return bytes;
    benchmark::DoNotOptimize(buffer);
    bytes += *got;
  }
}

template <class Read>
void run_read(benchmark::State& state, const Result<GeneratedFile>& log, Read&& read) {
  if (!log) return state.SkipWithError(log.error().c_str());
  for (auto _ : state) {
    auto bytes = read(log->path);
    if (!bytes) return state.SkipWithError(bytes.error().c_str());
    if (*bytes != log->written.bytes) return state.SkipWithError("the read stopped early");
  }
  state.counters[kBytesCounter] = static_cast<double>(log->written.bytes);
}

void register_for(BenchContext& context, const std::string& source, LogOf log) {
  benchmark::RegisterBenchmark(
      ("line_reader/" + source).c_str(),
      [&context, log](benchmark::State& state) { run_read(state, (context.*log)(), read_lines); })
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("plain_read/" + source).c_str(),
                               [&context, log](benchmark::State& state) {
                                 auto buffer = std::make_unique_for_overwrite<char[]>(kChunk);
                                 run_read(state, (context.*log)(),
                                          [&](const std::filesystem::path& path) {
                                            return read_chunks(path, buffer.get());
                                          });
                               })
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

void register_line_read_benchmarks(BenchContext& context) {
  register_for(context, "claude", &BenchContext::claude_log);
  register_for(context, "codex", &BenchContext::codex_log);
}

}  // namespace tallowfen::bench

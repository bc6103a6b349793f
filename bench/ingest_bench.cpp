// Figure 1: each source's whole-file ingest from offset 0 to the stand-in on loopback, which
// answers at once and forgets the bodies. The throughput counts bytes of log read.
#include <benchmark/benchmark.h>

#include "benchmarks.h"
#include "claude/header.h"
#include "claude/transcript_ingest.h"
#include "codex/rollout_ingest.h"
#include "codex/session_meta.h"

namespace tallowfen::bench {
namespace {

// Runs `ingest` (which returns the cursor's final offset, or an error) once per iteration and
// reports the bytes read and the posts made per iteration.
template <class Ingest>
void run_ingest(benchmark::State& state, BenchContext& context, const Result<GeneratedFile>& log,
                Ingest&& ingest) {
  if (!log) return state.SkipWithError(log.error().c_str());
  const std::size_t posts_before = context.server().requests().size();
  // Every line of a generated log is kept and read: any line reported is a fault of the run.
  std::size_t reports = 0;
  const auto report = counting_report(reports);
  for (auto _ : state) {
    Result<std::uint64_t> end = ingest(*log, report);
    if (!end) return state.SkipWithError(end.error().c_str());
    // Every line of a generated log ends with a line feed: a full ingest ends at the file's end.
    if (*end != log->written.bytes) return state.SkipWithError("the cursor stopped early");
    if (reports != 0) return state.SkipWithError("the ingest reported a line");
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters[kBytesCounter] = static_cast<double>(log->written.bytes);
  state.counters["posts"] =
      static_cast<double>(context.server().requests().size() - posts_before) / iterations;
}

}  // namespace

void register_ingest_benchmarks(BenchContext& context) {
  benchmark::RegisterBenchmark(
      "ingest/claude",
      [&context](benchmark::State& state) {
        auto log = context.claude_log();
        std::optional<ClaudeTranscriptHeader> header;
        if (log) {
          auto read = read_claude_transcript_header(log->path);
          if (!read) return state.SkipWithError(read.error().c_str());
          if (!*read) return state.SkipWithError("the transcript has no header");
          header = *read;
        }
        run_ingest(state, context, log,
                   [&](const GeneratedFile& file, const auto& report) -> Result<std::uint64_t> {
                     ClaudeFileCursor cursor;
                     RefusedEvents refused;
                     auto ingested =
                         ingest_transcript_file(file.path, *header, cursor, context.base_url(),
                                                BenchContext::kApiKey, &refused, {}, report);
                     if (!ingested) return std::move(ingested).take_error();
                     return cursor.offset;
                   });
      })
      ->Iterations(1)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);

  benchmark::RegisterBenchmark(
      "ingest/codex",
      [&context](benchmark::State& state) {
        auto log = context.codex_log();
        CatalogEntry entry;
        entry.session_id = "bench-codex";
        entry.rollout_path = "codex-rollout.jsonl";
        entry.created_at = "2025-06-01T10:00:00.000Z";
        std::optional<SessionMetaPayload> meta;
        if (log) {
          auto read = read_codex_session_meta(log->path);
          if (!read) return state.SkipWithError(read.error().c_str());
          if (!*read) return state.SkipWithError("the rollout has no session_meta line");
          meta = *read;
        }
        // References, not structured bindings: clang 14 cannot capture bindings in a lambda.
        const auto session = build_codex_session_metadata(entry, meta);
        const SessionMetadata& metadata = session.first;
        const ProjectContext& project = session.second;
        run_ingest(state, context, log,
                   [&](const GeneratedFile& file, const auto& report) -> Result<std::uint64_t> {
                     CodexSessionCursor cursor{entry.rollout_path, 0};
                     RefusedEvents refused;
                     auto ingested =
                         ingest_rollout_file(context.base_url(), BenchContext::kApiKey, file.path,
                                             metadata, project, cursor, &refused, {}, report);
                     if (!ingested) return std::move(ingested).take_error();
                     return cursor.offset;
                   });
      })
      ->Iterations(1)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
}

}  // namespace tallowfen::bench

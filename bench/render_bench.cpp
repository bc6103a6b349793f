// Payload rendering: the compact JSON text of full batches (50 events) whose texts are at the
// 20,000-character cut, as the sources hand them to post_ingest.
#include <benchmark/benchmark.h>

#include <random>

#include "benchmarks.h"
#include "ingest/payload.h"
#include "ingest/text.h"
#include "log_generator.h"
#include "text_pool.h"

namespace tallowfen::bench {
namespace {

std::string cut_text(const TextPool& pool, std::mt19937_64& random) {
  // Bytes a little over the character count: the pool is mostly ASCII.
  return truncate_text(pool.slice(random, MAX_TEXT_CHARS + MAX_TEXT_CHARS / 20)).first;
}

// Message, tool call and tool output events in turn, with the Claude source's data keys.
IngestPayload full_batch() {
  TextPool pool;
  std::mt19937_64 random(7);
  IngestPayload payload;
  payload.metadata = {"claude_" + random_uuid(7, 0), "2025-06-01T10:00:00.000Z", "claude", "1.0.98",
                      "linux"};
  payload.project_context =
      ClaudeProjectContext{"git@example.com:dev/project.git", "main", "/home/dev/work/project"};
  for (std::size_t i = 0; i < INGEST_BATCH_SIZE; ++i) {
    IngestEvent event;
    event.timestamp = "2025-06-01T10:00:00.000Z";
    json::Value data = json::Value::object();
    switch (i % 3) {
      case 0:
        event.type = "message";
        data["role"] = "assistant";
        data["text"] = cut_text(pool, random);
        break;
      case 1:
        event.type = "tool_call";
        data["arguments"] = cut_text(pool, random);
        data["call_id"] = "toolu_" + std::to_string(i);
        data["tool"] = "Write";
        break;
      default:
        event.type = "tool_output";
        data["call_id"] = "toolu_" + std::to_string(i - 1);
        data["output"] = cut_text(pool, random);
    }
    data["source"] = "claude";
    data["truncated"] = true;
    data["uuid"] = random_uuid(7, i + 1);
    event.data = std::move(data);
    payload.events.push_back(std::move(event));
  }
  return payload;
}

}  // namespace

void register_render_benchmarks(BenchContext&) {
  benchmark::RegisterBenchmark("render/batch_50x20000",
                               [](benchmark::State& state) {
                                 const IngestPayload payload = full_batch();
                                 std::size_t bytes = 0;
                                 for (auto _ : state) {
                                   std::string text = render_payload(payload);
                                   bytes = text.size();
                                   benchmark::DoNotOptimize(text);
                                 }
                                 state.counters[kBytesCounter] = static_cast<double>(bytes);
                               })
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
}

}  // namespace tallowfen::bench

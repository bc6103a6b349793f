// The benchmark families of tallowfen-bench, each registered with Google Benchmark against the
// shared context. Names are "<figure>/<source>"; the figures reporter pairs them up.
#pragma once

#include "bench_context.h"

namespace tallowfen::bench {

// Figure 1's references (simdjson over a log loaded whole, and our own parse baseline), and
// figure 6 (json::parse of ordinary lines beside a line of objects that repeat a key).
void register_parse_benchmarks(BenchContext& context);
// Figure 1: ingest_transcript_file and ingest_rollout_file from offset 0 to the stand-in.
void register_ingest_benchmarks(BenchContext& context);
// Figure 2: one loop turn of each source over unchanged sessions, with its parts.
void register_idle_benchmarks(BenchContext& context);
// Figure 4: render_payload over 50-event batches of 20,000-character texts.
void register_render_benchmarks(BenchContext& context);
// Figure 5: the line reader over the big logs, beside a plain read in large chunks.
void register_line_read_benchmarks(BenchContext& context);

// One of the context's two big logs.
using LogOf = Result<GeneratedFile> (BenchContext::*)();

// Every run reports the bytes it handled per iteration in this counter.
inline constexpr const char* kBytesCounter = "bytes";

}  // namespace tallowfen::bench

// tallowfen-bench-gen: writes one generated log for the benchmarks that need a file made by
// another process (the memory figure measures a process that must not have built it).
//
//   tallowfen-bench-gen claude|codex PATH --size=1G [--long-line=64M] [--seed=N]
//
// Prints "bytes=B lines=L longest_line=M" on success.
#include <iostream>
#include <string>

#include "log_generator.h"
#include "sizes.h"

int main(int argc, char** argv) {
  using namespace tallowfen::bench;
  constexpr const char* kUsage =
      "usage: tallowfen-bench-gen claude|codex PATH --size=BYTES [--long-line=BYTES] "
      "[--seed=N]\n       sizes take a K, M or G suffix\n";
  if (argc < 4) {
    std::cerr << kUsage;
    return 2;
  }
  const std::string kind = argv[1];
  const std::string path = argv[2];
  LogRequest request;
  for (int i = 3; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::optional<std::uint64_t>* target = nullptr;
    std::optional<std::uint64_t> size, long_line, seed;
    if (auto v = flag_value(arg, "size")) {
      size = parse_size(*v);
      target = &size;
    } else if (auto v = flag_value(arg, "long-line")) {
      long_line = parse_size(*v);
      target = &long_line;
    } else if (auto v = flag_value(arg, "seed")) {
      seed = parse_size(*v);
      target = &seed;
    }
    if (!target || !*target) {
      std::cerr << "tallowfen-bench-gen: bad argument " << arg << "\n" << kUsage;
      return 2;
    }
    if (size) request.bytes = *size;
    if (long_line) request.long_line_bytes = *long_line;
    if (seed) request.seed = *seed;
  }
  if (request.bytes == 0 || (kind != "claude" && kind != "codex")) {
    std::cerr << kUsage;
    return 2;
  }
  auto written = kind == "claude" ? write_claude_transcript(path, request)
                                  : write_codex_rollout(path, request);
  if (!written) {
    std::cerr << "tallowfen-bench-gen: " << written.error() << "\n";
    return 1;
  }
  std::cout << "bytes=" << written->bytes << " lines=" << written->lines
            << " longest_line=" << written->longest_line << "\n";
  return 0;
}

#include "bench_context.h"

#include <cstdio>
#include <random>
#include <system_error>

namespace tallowfen::bench {

// The lambda holds `count` by reference, so the caller's counter must outlive the returned
// function.
std::function<void(std::string_view)> counting_report(std::size_t& count) {
  return [&count](std::string_view line) {
    ++count;
    // `%.*s` prints exactly the view's bytes, since a string_view need not end in a null.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  };
}

void make_server_cheap(standin::StandinServer& server) {
  server.keep_bodies(false);
  server.set_default(
      "/api/sessions/ingest",
      standin::Answer::json(200, R"({"projectId":"proj_bench","sessionId":"bench","events":50})"));
}

Result<std::unique_ptr<BenchContext>> BenchContext::create(const BenchSettings& settings) {
  std::error_code error;
  const auto temp = std::filesystem::temp_directory_path(error);
  if (error) return fail("no temporary folder: " + error.message());
  std::random_device random;
  std::filesystem::path folder;
  // Eleven random names are tried, attempts 0 through 10. `create_directory` returns false for a
  // name that already exists, so a clash just draws another name; a false result on attempt 10
  // ends the search with an error.
  for (int attempt = 0;; ++attempt) {
    folder = temp / ("tallowfen-bench-" + std::to_string(random()));
    if (std::filesystem::create_directory(folder, error)) break;
    if (attempt == 10) return fail("cannot create a folder in " + temp.string());
  }
  // Plain `new` because the constructor is private.
  std::unique_ptr<BenchContext> context(new BenchContext(settings, folder));
  // On a failed start the unique_ptr is dropped here, so the destructor stops the server and
  // removes the folder just made.
  if (auto started = context->server_.start(); !started) return std::move(started).take_error();
  make_server_cheap(context->server_);
  return context;
}

BenchContext::BenchContext(const BenchSettings& settings, std::filesystem::path folder)
    : settings_(settings), folder_(std::move(folder)) {}

BenchContext::~BenchContext() {
  server_.stop();
  if (settings_.keep_files) return;
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

Result<GeneratedFile> BenchContext::claude_log() {
  if (!claude_) {
    LogRequest request{.bytes = settings_.log_bytes, .seed = 11};
    GeneratedFile file{folder_ / "claude-transcript.jsonl", {}};
    auto written = write_claude_transcript(file.path, request);
    // A failed write leaves `claude_` empty, so the next call writes the file again.
    if (!written) return std::move(written).take_error();
    file.written = *written;
    claude_ = file;
  }
  return *claude_;
}

Result<GeneratedFile> BenchContext::codex_log() {
  if (!codex_) {
    LogRequest request{.bytes = settings_.log_bytes, .seed = 12};
    GeneratedFile file{folder_ / "codex-rollout.jsonl", {}};
    auto written = write_codex_rollout(file.path, request);
    if (!written) return std::move(written).take_error();
    file.written = *written;
    codex_ = file;
  }
  return *codex_;
}

}  // namespace tallowfen::bench

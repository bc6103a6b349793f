// What every benchmark of one run shares: the sizes asked for, a temporary folder with the
// generated logs (removed at the end), their copies in memory, and the stand-in server the
// ingest figures post to.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "log_buffer.h"
#include "log_generator.h"
#include "server/standin.h"

namespace tallowfen::bench {

struct BenchSettings {
  std::uint64_t log_bytes = 200ull << 20;       // each of the two big logs (figure 1)
  std::uint64_t idle_file_bytes = 10ull << 20;  // each unchanged log of the idle passes
  std::size_t idle_sessions = 20;               // per source
  std::size_t catalog_lines = 5000;
  std::size_t idle_turns = 50;  // turns per run of the idle turn figure, each after a pause
  bool keep_files = false;      // leave the temporary folder for inspection
};

// A generated log and what the generator reported about it.
struct GeneratedFile {
  std::filesystem::path path;
  WrittenLog written;
};

class BenchContext {
 public:
  // Creates the temporary folder and starts the server; the logs are made on first use.
  static Result<std::unique_ptr<BenchContext>> create(const BenchSettings& settings);
  ~BenchContext();
  BenchContext(const BenchContext&) = delete;
  BenchContext& operator=(const BenchContext&) = delete;

  const BenchSettings& settings() const { return settings_; }
  const std::filesystem::path& folder() const { return folder_; }
  standin::StandinServer& server() { return server_; }
  std::string base_url() const { return server_.base_url(); }
  static constexpr std::string_view kApiKey = "tfk_bench_key";

  // The big Claude transcript and Codex rollout of figure 1 (generated once).
  Result<GeneratedFile> claude_log();
  Result<GeneratedFile> codex_log();
  // The log read whole into memory, again at every call, into a buffer kept for that log.
  Result<std::string_view> read_whole(const GeneratedFile& log) {
    return buffers_[log.path].read(log.path);
  }

 private:
  BenchContext(const BenchSettings& settings, std::filesystem::path folder);

  BenchSettings settings_;
  std::filesystem::path folder_;
  standin::StandinServer server_;
  std::optional<GeneratedFile> claude_;
  std::optional<GeneratedFile> codex_;
  std::map<std::filesystem::path, LogBuffer> buffers_;
};

// A report seam that counts the lines given to it and prints them to standard error.
std::function<void(std::string_view)> counting_report(std::size_t& count);

// The stand-in answers every ingest POST at once with a fixed 200 answer and forgets the bodies,
// so the figures measure the client, not the server.
void make_server_cheap(standin::StandinServer& server);

}  // namespace tallowfen::bench

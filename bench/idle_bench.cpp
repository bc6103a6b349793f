// Figure 2: the CPU time of one sync pass of each source when nothing is new: a home folder
// with a Codex catalog and rollout files, Claude transcripts whose working directory lies three
// folders below a git repository, and cursors that stand at the end of every file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "benchmarks.h"
#include "claude/discovery.h"
#include "claude/sync_loop.h"
#include "codex/catalog.h"
#include "codex/sync_loop.h"
#include "ingest/sync_pacing.h"
#include "ingest/time_text.h"
#include "platform/files.h"

namespace tallowfen::bench {
namespace {

// The unchanged sessions of both sources, made on first use and brought up to date by one
// pass of each loop, so that their cursors are the ones a real loop would hold.
class IdleTree {
 public:
  explicit IdleTree(BenchContext& context) : context_(context) {}

  // The error that kept the tree from being made or brought up to date, if any.
  const std::string* prepare() {
    if (!prepared_) {
      prepared_ = true;
      if (auto made = make(); !made) problem_ = made.error();
    }
    return problem_.empty() ? nullptr : &problem_;
  }

  void codex_pass() {
    // The catalog is readable here; a failure would show as a skipped benchmark below.
    if (!run_codex_sync_pass(context_.base_url(), kKey, codex_state_, seams_)) ++*reports_;
  }
  // The pass without its catalog read: the sessions it visits, from a catalog read beforehand.
  void codex_sessions(const std::filesystem::path& home, const std::vector<CatalogEntry>& entries) {
    for (std::size_t i = 0; i < entries.size() && i < FILES_PER_PASS; ++i) {
      sync_codex_session(context_.base_url(), kKey, home, entries[i], codex_state_, seams_);
    }
  }
  void claude_pass() { run_claude_sync_pass(context_.base_url(), kKey, claude_state_, seams_); }
  std::size_t reports() const { return *reports_; }

 private:
  static constexpr std::string_view kKey = BenchContext::kApiKey;

  Result<void> make() {
    const BenchSettings& settings = context_.settings();
    const auto home = context_.folder() / "home";
    // The loops find their logs under HOME; nothing else in this process reads it.
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (context_.folder() / "data").c_str(), 1);

    // Codex: the newest sessions have rollout files; older catalog lines are filler.
    const auto codex_home = home / ".codex";
    std::vector<CatalogSession> newest;
    for (std::size_t i = 0; i < settings.idle_sessions; ++i) {
      const std::string id = random_uuid(21, i);
      const std::string relative =
          "sessions/2025/06/01/rollout-2025-06-01T10-00-00-" + id + ".jsonl";
      if (auto made = tallowfen::create_directories((codex_home / relative).parent_path()); !made)
        return made;
      LogRequest request{.bytes = settings.idle_file_bytes, .seed = 100 + i, .session_id = id};
      if (auto written = write_codex_rollout(codex_home / relative, request); !written) {
        return std::move(written).take_error();
      }
      newest.push_back({id, relative,
                        utc_time_text(1748772000000 + static_cast<std::int64_t>(
                                                          (settings.idle_sessions - i) * 60000))});
    }
    const auto catalog = codex_home / "sessions/index/catalog.jsonl";
    if (auto made = tallowfen::create_directories(catalog.parent_path()); !made) return made;
    if (auto written = write_codex_catalog(catalog, newest, settings.catalog_lines, 5); !written) {
      return written;
    }

    // Claude: the transcripts' working directory is three folders below a repository.
    const auto repository = context_.folder() / "work" / "repo";
    const auto cwd = repository / "a" / "b" / "c";
    if (auto made = tallowfen::create_directories(cwd); !made) return made;
    if (auto made = tallowfen::create_directories(repository / ".git"); !made) return made;
    std::ofstream(repository / ".git" / "config")
        << "[core]\n\trepositoryformatversion = 0\n\tbare = false\n"
           "[remote \"origin\"]\n\turl = git@example.com:dev/project.git\n"
           "\tfetch = +refs/heads/*:refs/remotes/origin/*\n[branch \"main\"]\n\tremote = origin\n";
    const auto project = home / ".claude" / "projects" / "-work-repo-a-b-c";
    if (auto made = tallowfen::create_directories(project); !made) return made;
    for (std::size_t i = 0; i < settings.idle_sessions; ++i) {
      const std::string id = random_uuid(22, i);
      LogRequest request{.bytes = settings.idle_file_bytes,
                         .seed = 200 + i,
                         .session_id = id,
                         .cwd = cwd.string()};
      if (auto written = write_claude_transcript(project / (id + ".jsonl"), request); !written) {
        return std::move(written).take_error();
      }
    }

    auto count = [reports = reports_](std::string_view line) {
      ++*reports;
      std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    };
    seams_ = default_sync_seams();
    seams_.report = count;

    // One pass each posts everything; after it every cursor must stand at its file's end.
    codex_pass();
    claude_pass();
    if (*reports_ != 0) return fail("the first passes reported failures");
    if (codex_state_.sessions.size() != settings.idle_sessions ||
        claude_state_.files.size() != settings.idle_sessions) {
      return fail("the first passes did not visit every session");
    }
    for (const auto& [id, cursor] : codex_state_.sessions) {
      if (cursor.offset != std::filesystem::file_size(codex_home / cursor.rollout_path)) {
        return fail("a Codex cursor stopped before the end of its file");
      }
    }
    for (const auto& [path, cursor] : claude_state_.files) {
      if (cursor.offset != std::filesystem::file_size(path)) {
        return fail("a Claude cursor stopped before the end of its file");
      }
    }
    return {};
  }

  BenchContext& context_;
  bool prepared_ = false;
  std::string problem_;
  std::shared_ptr<std::size_t> reports_ = std::make_shared<std::size_t>(0);
  CodexIngestState codex_state_;
  ClaudeIngestState claude_state_;
  SyncSeams seams_;
};

// Runs `pass` per iteration; an idle pass must neither post nor report.
template <class Pass>
void run_idle(benchmark::State& state, BenchContext& context, IdleTree& tree, Pass&& pass) {
  if (const std::string* problem = tree.prepare()) return state.SkipWithError(problem->c_str());
  const std::size_t posts_before = context.server().requests().size();
  const std::size_t reports_before = tree.reports();
  for (auto _ : state) pass();
  if (context.server().requests().size() != posts_before)
    state.SkipWithError("an idle pass posted");
  if (tree.reports() != reports_before) state.SkipWithError("an idle pass reported a failure");
}

}  // namespace

void register_idle_benchmarks(BenchContext& context) {
  auto tree = std::make_shared<IdleTree>(context);
  benchmark::RegisterBenchmark("idle_pass/codex", [&context, tree](benchmark::State& state) {
    run_idle(state, context, *tree, [&] { tree->codex_pass(); });
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("idle_pass/claude", [&context, tree](benchmark::State& state) {
    run_idle(state, context, *tree, [&] { tree->claude_pass(); });
  })->Unit(benchmark::kMillisecond);

  // The parts that a pass cannot skip however little is new.
  benchmark::RegisterBenchmark("idle_part/codex_catalog", [&context,
                                                           tree](benchmark::State& state) {
    run_idle(state, context, *tree, [] {
      auto home = find_codex_home();
      auto entries = read_catalog(*home);
      retain_cli_sessions(*entries);
      sort_catalog_newest_first(*entries);
      benchmark::DoNotOptimize(entries);
    });
    if (auto home = find_codex_home()) {
      std::error_code error;
      const auto bytes = std::filesystem::file_size(*home / CATALOG_RELATIVE_PATH, error);
      if (!error) state.counters[kBytesCounter] = static_cast<double>(bytes);
    }
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("idle_part/codex_sessions", [&context,
                                                            tree](benchmark::State& state) {
    if (const std::string* problem = tree->prepare()) return state.SkipWithError(problem->c_str());
    auto home = find_codex_home();
    auto entries = read_catalog(*home);
    retain_cli_sessions(*entries);
    sort_catalog_newest_first(*entries);
    run_idle(state, context, *tree, [&] { tree->codex_sessions(*home, *entries); });
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("idle_part/claude_discovery", [&context,
                                                              tree](benchmark::State& state) {
    run_idle(state, context, *tree, [] {
      auto root = find_claude_root();
      auto paths = sort_transcripts_newest_first(list_claude_transcripts(*root));
      benchmark::DoNotOptimize(paths);
    });
  })->Unit(benchmark::kMillisecond);
}

}  // namespace tallowfen::bench

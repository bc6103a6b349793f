// Figure 2: the CPU time of one loop turn of each source when nothing is new, measured on the one
// long-lived thread that runs every turn, as the loop runs on a thread of its own: the
// credentials loaded through the real store (from its fallback file, the Secret Service being
// out of reach), the pass over unchanged sessions, and the state saved to the real state file.
// The pass alone and the turn's parts are measured on that thread too, to explain a miss.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <streambuf>
#include <thread>

#include "benchmarks.h"
#include "claude/discovery.h"
#include "claude/sync_loop.h"
#include "codex/catalog.h"
#include "codex/sync_loop.h"
#include "common/time_text.h"
#include "credentials/credential_store.h"
#include "ingest/sync_pacing.h"
#include "platform/files.h"
#include "turn_thread.h"

namespace tallowfen::bench {
namespace {

// What the credential store prints at every load while the Secret Service cannot be reached.
constexpr std::string_view kVaultUnreachable = "Failed to access keyring: ";

// The built-in server of the turns. Never used: the stored record names the stand-in, and a post
// here would be refused and reported.
constexpr std::string_view kUnusedDefaultBase = "http://127.0.0.1:9";

enum class Source { kCodex, kClaude };

Result<std::filesystem::path> state_path(Source source) {
  return source == Source::kCodex ? codex_state_path() : claude_state_path();
}

// Everything a run must leave unchanged, or count as it should, to be an idle run.
struct Tally {
  std::size_t posts = 0;
  std::size_t reports = 0;            // lines given to the report seam
  std::size_t store_lines = 0;        // lines the credential store printed
  std::size_t other_store_lines = 0;  // ... that do not say the vault is out of reach
  std::size_t loads = 0;              // credential loads through the seam
  std::size_t loads_from_file = 0;    // ... that found the record in the fallback file
};

// While it lives, takes what is written to std::cerr (where the credential store prints) and
// counts its lines; a line that is not the expected vault message is passed on to standard error.
class StoreLines : public std::streambuf {
 public:
  explicit StoreLines(Tally& tally) : tally_(tally), saved_(std::cerr.rdbuf(this)) {}
  ~StoreLines() override { std::cerr.rdbuf(saved_); }
  StoreLines(const StoreLines&) = delete;
  StoreLines& operator=(const StoreLines&) = delete;

 protected:
  int overflow(int c) override {
    if (c == traits_type::eof()) return 0;
    line_.push_back(static_cast<char>(c));
    if (c == '\n') end_line();
    return c;
  }
  std::streamsize xsputn(const char* text, std::streamsize n) override {
    for (std::streamsize i = 0; i < n; ++i) overflow(static_cast<unsigned char>(text[i]));
    return n;
  }

 private:
  void end_line() {
    ++tally_.store_lines;
    if (!line_.starts_with(kVaultUnreachable)) {
      ++tally_.other_store_lines;
      saved_->sputn(line_.data(), static_cast<std::streamsize>(line_.size()));
    }
    line_.clear();
  }

  Tally& tally_;
  std::streambuf* saved_;
  std::string line_;
};

// The unchanged sessions of both sources, made on first use and brought up to date by one turn
// of each loop, so that the cursors and state files are the ones a real loop would hold.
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

  // Runs `job` on the turn thread; its CPU seconds there.
  double measure(const std::function<void()>& job) {
    StoreLines lines(tally_);
    return thread_.run(job);
  }

  Tally tally() const {
    Tally now = tally_;
    now.posts = context_.server().requests().size();
    return now;
  }

  void turn(Source source) {
    if (source == Source::kCodex) {
      codex_sync_turn(kUnusedDefaultBase, codex_state_, codex_refused_, seams_);
    } else {
      claude_sync_turn(kUnusedDefaultBase, claude_state_, claude_refused_, seams_);
    }
  }
  void pass(Source source) {
    if (source == Source::kClaude) {
      return run_claude_sync_pass(context_.base_url(), kKey, claude_state_, claude_refused_,
                                  seams_);
    }
    if (auto pass =
            run_codex_sync_pass(context_.base_url(), kKey, codex_state_, codex_refused_, seams_);
        !pass) {
      seams_.report("Codex sync failed: " + pass.error());
    }
  }
  // The Codex pass without its catalog read: the sessions it visits, from a catalog read
  // beforehand.
  void codex_sessions(const std::filesystem::path& home, const std::vector<CatalogEntry>& entries) {
    for (const CatalogEntry& entry : entries) {
      sync_codex_session(context_.base_url(), kKey, home, entry, codex_state_, codex_refused_,
                         seams_);
    }
  }
  void load_credentials() { benchmark::DoNotOptimize(seams_.load_credentials()); }
  void save(Source source) {
    (void)(source == Source::kCodex ? save_codex_state(codex_state_)
                                    : save_claude_state(claude_state_));
  }

  // A source's state file, removed before a run of turns and compared with the state after it,
  // which shows that the turns saved it.
  Result<void> remove_state_file(Source source) {
    auto path = state_path(source);
    if (!path) return std::move(path).take_error();
    if (!path_exists(*path)) return {};
    return remove_file(*path);
  }
  Result<void> check_state_file(Source source) const {
    auto path = state_path(source);
    if (!path) return std::move(path).take_error();
    auto text = read_text_file(*path);
    const std::string state = source == Source::kCodex ? render_codex_state(codex_state_)
                                                       : render_claude_state(claude_state_);
    if (!text || *text != state) return fail("a turn did not save its state");
    return {};
  }

 private:
  static constexpr std::string_view kKey = BenchContext::kApiKey;

  Result<void> make() {
    const BenchSettings& settings = context_.settings();
    const auto home = context_.folder() / "home";
    // The loops find their logs under HOME and keep their state and the credentials' fallback
    // file under XDG_DATA_HOME; a session bus address that leads nowhere makes the Secret Service
    // unreachable at once, so the store uses its file. Nothing else in this process reads them.
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (context_.folder() / "data").c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS",
             ("unix:path=" + (context_.folder() / "no-bus").string()).c_str(), 1);

    if (auto made = make_codex_sessions(home / ".codex", settings); !made) return made;
    if (auto made = make_claude_sessions(home, settings); !made) return made;
    if (auto stored = store_credentials(); !stored) return stored;

    seams_ = default_sync_seams();
    seams_.report = counting_report(tally_.reports);
    // The real store, watched: every load must find the record in the fallback file.
    seams_.load_credentials = [load = seams_.load_credentials, tally = &tally_] {
      LoadCredentialsResult loaded = load();
      ++tally->loads;
      if (loaded.source == CredentialLocation::kFallback) ++tally->loads_from_file;
      return loaded;
    };

    // One turn each posts everything; after it every cursor must stand at its file's end.
    measure([this] {
      turn(Source::kCodex);
      turn(Source::kClaude);
    });
    if (tally_.reports != 0 || tally_.other_store_lines != 0 || tally_.loads_from_file != 2) {
      return fail("the first turns reported failures or found no credentials");
    }
    for (Source source : {Source::kCodex, Source::kClaude}) {
      if (auto saved = check_state_file(source); !saved) return saved;
    }
    return check_cursors(home / ".codex", settings);
  }

  // The newest sessions have rollout files; older catalog lines are filler.
  static Result<void> make_codex_sessions(const std::filesystem::path& codex_home,
                                          const BenchSettings& settings) {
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
    const auto catalog = codex_home / CATALOG_RELATIVE_PATH;
    if (auto made = tallowfen::create_directories(catalog.parent_path()); !made) return made;
    return write_codex_catalog(catalog, newest, settings.catalog_lines, 5);
  }

  // The transcripts' working directory lies three folders below a repository with a remote.
  Result<void> make_claude_sessions(const std::filesystem::path& home,
                                    const BenchSettings& settings) {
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
    return {};
  }

  // The pairing record, saved by the real store into its fallback file.
  Result<void> store_credentials() {
    Tally ignored;
    StoreLines warnings(ignored);  // the store's plaintext warning
    const StoredCredentials record{.api_key = std::string(kKey),
                                   .api_base = context_.base_url(),
                                   .org_id = "org_bench",
                                   .org_name = "Bench",
                                   .stored_at = "2025-06-01T10:00:00.000Z"};
    auto saved = save_credentials(record);
    if (!saved) return std::move(saved).take_error();
    if (*saved != CredentialLocation::kFallback) {
      return fail("the credentials went to a vault, not to the fallback file");
    }
    return {};
  }

  Result<void> check_cursors(const std::filesystem::path& codex_home,
                             const BenchSettings& settings) const {
    if (codex_state_.sessions.size() != settings.idle_sessions ||
        claude_state_.files.size() != settings.idle_sessions) {
      return fail("the first turns did not visit every session");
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
  Tally tally_;
  CodexIngestState codex_state_;
  ClaudeIngestState claude_state_;
  RefusedEvents codex_refused_;  // each loop keeps its own, as in the program
  RefusedEvents claude_refused_;
  SyncSeams seams_;
  TurnThread thread_;
};

// What a run did wrong, judged by the tally before and after it, or null.
const char* idle_fault(const Tally& before, const Tally& after) {
  if (after.posts != before.posts) return "an idle run posted";
  if (after.reports != before.reports) return "an idle run reported a failure";
  if (after.other_store_lines != before.other_store_lines) {
    return "the credential store printed an unexpected line";
  }
  if (after.loads - before.loads != after.loads_from_file - before.loads_from_file) {
    return "a load found no credentials in the fallback file";
  }
  return nullptr;
}

// The loop sleeps SYNC_INTERVAL between turns, so a turn starts with caches that other work has
// filled since, possibly on another processor; turns back to back find them warm and cost
// markedly less CPU time on this shared machine. A pause before each turn lets that other work
// in: the turn figure is measured after one, its parts back to back.
constexpr std::chrono::milliseconds kPauseBeforeTurn{100};

// Runs `job` per iteration on the turn thread, after `pause`, timed by that thread's CPU time. An
// idle run must neither post nor report, and every credential load must find the record.
void run_idle(benchmark::State& state, IdleTree& tree, const std::function<void()>& job,
              std::chrono::milliseconds pause = {}) {
  if (const std::string* problem = tree.prepare()) return state.SkipWithError(problem->c_str());
  const Tally before = tree.tally();
  for (auto _ : state) {
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
    state.SetIterationTime(tree.measure(job));
  }
  const Tally after = tree.tally();
  if (const char* fault = idle_fault(before, after)) state.SkipWithError(fault);
  state.counters["store_lines"] =
      benchmark::Counter(static_cast<double>(after.store_lines - before.store_lines),
                         benchmark::Counter::kAvgIterations);
}

// A whole turn: the source's state file is removed first and must have been saved again after,
// which a turn does only once it has loaded the credentials.
void run_turns(benchmark::State& state, IdleTree& tree, Source source,
               std::chrono::milliseconds pause) {
  if (const std::string* problem = tree.prepare()) return state.SkipWithError(problem->c_str());
  if (auto removed = tree.remove_state_file(source); !removed) {
    return state.SkipWithError(removed.error().c_str());
  }
  run_idle(
      state, tree, [&] { tree.turn(source); }, pause);
  if (auto saved = tree.check_state_file(source); !saved) {
    state.SkipWithError(saved.error().c_str());
  }
}

benchmark::internal::Benchmark* add(const std::string& name,
                                    std::function<void(benchmark::State&)> run) {
  return benchmark::RegisterBenchmark(
             name.c_str(), [run = std::move(run)](benchmark::State& state) { run(state); })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

void register_idle_benchmarks(BenchContext& context) {
  auto tree = std::make_shared<IdleTree>(context);
  // Not a structured binding: clang 14 cannot capture one in a lambda.
  for (const auto& source_and_name :
       {std::pair{Source::kCodex, "codex"}, {Source::kClaude, "claude"}}) {
    const Source source = source_and_name.first;
    const char* const name = source_and_name.second;
    // A set number of turns, each after its pause, rather than as many as fill a time.
    add(std::string("idle_turn/") + name, [tree, source](auto& state) {
      run_turns(state, *tree, source, kPauseBeforeTurn);
    })->Iterations(static_cast<benchmark::IterationCount>(context.settings().idle_turns));
    add(std::string("idle_part/") + name + "_turn_back_to_back",
        [tree, source](auto& state) { run_turns(state, *tree, source, {}); });
    add(std::string("idle_pass/") + name,
        [tree, source](auto& state) { run_idle(state, *tree, [&] { tree->pass(source); }); });
    // What the turn adds to the pass.
    add(std::string("idle_part/") + name + "_save",
        [tree, source](auto& state) { run_idle(state, *tree, [&] { tree->save(source); }); });
  }
  add("idle_part/credentials",
      [tree](auto& state) { run_idle(state, *tree, [&] { tree->load_credentials(); }); });

  // The parts of a pass that it cannot skip however little is new.
  add("idle_part/codex_catalog", [tree](auto& state) {
    run_idle(state, *tree, [] {
      auto home = find_codex_home();
      benchmark::DoNotOptimize(read_newest_cli_sessions(*home, FILES_PER_PASS));
    });
    if (auto home = find_codex_home()) {
      std::error_code error;
      const auto bytes = std::filesystem::file_size(*home / CATALOG_RELATIVE_PATH, error);
      if (!error) state.counters[kBytesCounter] = static_cast<double>(bytes);
    }
  });
  add("idle_part/codex_sessions", [tree](auto& state) {
    if (const std::string* problem = tree->prepare()) return state.SkipWithError(problem->c_str());
    auto home = find_codex_home();
    auto entries = read_newest_cli_sessions(*home, FILES_PER_PASS);
    if (!entries) return state.SkipWithError(entries.error().c_str());
    run_idle(state, *tree, [&] { tree->codex_sessions(*home, *entries); });
  });
  add("idle_part/claude_listing", [tree](auto& state) {
    run_idle(state, *tree, [] {
      auto root = find_claude_root();
      benchmark::DoNotOptimize(sort_transcripts_newest_first(list_claude_transcripts(*root)));
    });
  });
}

}  // namespace tallowfen::bench

// The fatal start-up paths: each ends the process with status 101 and its exact line, before
// any window exists. Also what start-up sets for the whole process before its first thread.
#include "lib/run.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <limits>
#include <stdexcept>

#include "codex/sync_loop.h"
#include "support/temp_dir.h"

namespace tallowfen {
namespace {

Startup startup_with(std::function<Result<AppContext>()> build) {
  Startup s = real_startup();
  s.build_context = std::move(build);
  s.setup = [](shell::AppHandle&) -> Result<void> {
    ADD_FAILURE() << "the shell must not start";
    return {};
  };
  return s;
}

TEST(RunDeathTest, ContextThatFailsToBuildEndsWithStatus101) {
  EXPECT_EXIT(run_startup(startup_with([]() -> Result<AppContext> { return fail("bad data"); })),
              ::testing::ExitedWithCode(101),
              "^the generated desktop `Context` panicked during creation\n$");
}

TEST(RunDeathTest, ContextThatThrowsEndsWithStatus101) {
  EXPECT_EXIT(run_startup(startup_with(
                  []() -> Result<AppContext> { throw std::runtime_error("out of memory"); })),
              ::testing::ExitedWithCode(101),
              "^the generated desktop `Context` panicked during creation\n$");
}

TEST(RunDeathTest, ContextThreadThatCannotBeCreatedEndsWithStatus101) {
  Startup s = startup_with(build_app_context);
  s.context_stack_size = std::numeric_limits<std::size_t>::max() / 2;
  EXPECT_EXIT(run_startup(s), ::testing::ExitedWithCode(101),
              "^unable to create thread with 8MiB stack: .* \\(os error [0-9]+\\)\n$");
}

TEST(RunDeathTest, ShellThatCannotOpenADisplayEndsWithStatus101) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        run_startup(startup_with(build_app_context));
      },
      ::testing::ExitedWithCode(101),
      "^error while running desktop application: cannot open display");
}

// Under a file-size limit (a service manager's LimitFSIZE, say) a state save that passes it fails
// and is reported like any other failed save, turn after turn; the process does not end. The
// limit is set on the context thread, after start-up began, and two turns of the Codex loop
// save a state larger than it; start-up then goes on to its fatal line for the context.
TEST(RunDeathTest, AFileSizeLimitFailsStateSavesWithoutEndingTheProcess) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  testing::TempDir dir;
  const auto save_under_limit = [&]() -> Result<AppContext> {
    CodexIngestState state;
    for (int i = 0; i < 1000; ++i) state.sessions["s" + std::to_string(i)] = {"p", 1};
    SyncSeams seams = default_sync_seams();
    seams.load_credentials = [] {
      return LoadCredentialsResult{
          StoredCredentials{"tfk_key", "http://127.0.0.1:1", "org", std::nullopt, "t"},
          CredentialLocation::kFallback};
    };
    // Far below the state's size, above the lines that standard error (a file here) takes.
    const rlimit limit{8192, 8192};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return fail("no limit");
    RefusedEvents refused;
    for (int turn = 0; turn < 2; ++turn) {
      codex_sync_turn("http://127.0.0.1:1", state, refused, seams);
    }
    std::filesystem::remove_all(dir.path());  // this process ends without the destructor
    return fail("done");
  };
  const std::string saved_past_the_limit =
      "Failed to save Codex ingest state to [^\n]*/tallowfen/agent/codex-ingest-state\\.json: "
      "Failed to write state: File too large \\(os error 27\\)\n";
  EXPECT_EXIT(
      {
        ::setenv("HOME", (dir / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        run_startup(startup_with(save_under_limit));
      },
      ::testing::ExitedWithCode(101),
      "^" + saved_past_the_limit + saved_past_the_limit +
          "the generated desktop `Context` panicked during creation\n$");
}

}  // namespace
}  // namespace tallowfen

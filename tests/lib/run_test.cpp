// The fatal start-up paths: each ends the process with status 101 and its exact line, before
// any window exists.
#include "lib/run.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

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

}  // namespace
}  // namespace tallowfen

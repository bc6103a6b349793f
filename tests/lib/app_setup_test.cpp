// The setup hook: both sync tasks spawned, Codex first, without waiting for either.
#include "lib/app_setup.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tallowfen {
namespace {

// The spawn seam only records each call and queues its work, so the first check shows
// start_sync_tasks returns after two spawns without running either task. Running the queue
// afterwards shows the Codex task was queued first.
TEST(AppSetupTest, SpawnsTheCodexTaskThenTheClaudeTaskAndReturns) {
  std::vector<std::string> spawned;
  std::vector<std::function<void()>> pending;
  SyncTasks tasks{[&] { spawned.push_back("codex ran"); }, [&] { spawned.push_back("claude ran"); },
                  [&](std::function<void()> work) -> Result<void> {
                    spawned.push_back("spawn");
                    pending.push_back(std::move(work));  // not run: the hook must not wait
                    return {};
                  }};
  EXPECT_TRUE(start_sync_tasks(tasks).ok());
  EXPECT_EQ(spawned, (std::vector<std::string>{"spawn", "spawn"}));
  for (auto& work : pending) work();
  EXPECT_EQ(spawned, (std::vector<std::string>{"spawn", "spawn", "codex ran", "claude ran"}));
}

// Every spawn fails here. The hook still attempts both tasks and reports success, writing one line
// per task to standard error: the task's name, then the spawn's error text unchanged.
TEST(AppSetupTest, TaskThatCannotStartIsReportedAndTheHookStillSucceeds) {
  int spawns = 0;
  SyncTasks tasks{[] {}, [] {},
                  [&](std::function<void()>) -> Result<void> {
                    ++spawns;
                    return fail("Resource temporarily unavailable (os error 11)");
                  }};
  // Standard error is captured so that the exact text and order of both report lines can be
  // compared.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(start_sync_tasks(tasks).ok());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(spawns, 2);
  EXPECT_EQ(err,
            "Codex sync task not started: Resource temporarily unavailable (os error 11)\n"
            "Claude sync task not started: Resource temporarily unavailable (os error 11)\n");
}

}  // namespace
}  // namespace tallowfen

// app_setup: the shell's setup hook. Once the window exists it starts the two background sync
// tasks, Codex first, then Claude, and returns at once; nothing waits for or stops them.
#pragma once

#include <functional>

#include "common/result.h"
#include "shell/app.h"

namespace tallowfen {

Result<void> app_setup(shell::AppHandle& app);

// The two tasks and the spawner app_setup uses; the real ones are the sources' sync tasks and
// the shell's task run time.
struct SyncTasks {
  std::function<void()> codex;
  std::function<void()> claude;
  std::function<Result<void>(std::function<void()>)> spawn;
};

SyncTasks real_sync_tasks();
Result<void> start_sync_tasks(const SyncTasks& tasks);

}  // namespace tallowfen

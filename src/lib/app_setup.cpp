#include "lib/app_setup.h"

#include <iostream>

#include "claude/sync_loop.h"
#include "codex/sync_loop.h"
#include "shell/task_runtime.h"

namespace tallowfen {

Result<void> start_sync_tasks(const SyncTasks& tasks) {
  // The hook cannot fail: a task that could not start is reported, and the window stays.
  for (const auto& [name, task] :
       {std::pair{"Codex", &tasks.codex}, std::pair{"Claude", &tasks.claude}}) {
    if (auto spawned = tasks.spawn(*task); !spawned) {
      std::cerr << name << " sync task not started: " << spawned.error() << "\n";
    }
  }
  return {};
}

SyncTasks real_sync_tasks() {
  return SyncTasks{[] { codex_sync_task(); }, [] { claude_sync_task(); }, shell::spawn_task};
}

Result<void> app_setup(shell::AppHandle&) {
  return start_sync_tasks(real_sync_tasks());
}

}  // namespace tallowfen

// The shell's task run time: every task runs detached on a thread of its own, so a task that
// blocks (file reads, a POST, a 30-second sleep) holds up nothing else. Nothing waits for a task
// and nothing cancels it; the process ends with the event loop wherever the tasks are.
#pragma once

#include <chrono>
#include <functional>

#include "common/result.h"

namespace tallowfen::shell {

// Starts `work` on a new thread and lets it go; fails only when no thread can be started. An
// exception escaping `work` is reported on the standard error stream and ends only that task.
Result<void> spawn_task(std::function<void()> work);

// Sleeps the calling task.
void sleep_for(std::chrono::milliseconds duration);

}  // namespace tallowfen::shell

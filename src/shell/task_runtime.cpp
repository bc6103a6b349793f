#include "shell/task_runtime.h"

#include <exception>
#include <iostream>
#include <system_error>
#include <thread>

namespace tallowfen::shell {

Result<void> spawn_task(std::function<void()> work) {
  try {
    std::thread([work = std::move(work)] {
      try {
        work();
      } catch (const std::exception& e) {
        std::cerr << "task ended by an exception: " << e.what() << "\n";
      } catch (...) {
        std::cerr << "task ended by an exception\n";
      }
    }).detach();
  } catch (const std::system_error& e) {
    return fail("unable to start a task thread: " + std::string(e.what()));
  }
  return {};
}

void sleep_for(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

}  // namespace tallowfen::shell

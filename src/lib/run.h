// run: the program's start-up. It makes a file-size limit fail writes instead of ending the
// process, sets the shell's builder (URL opener, dispatch_command, app_setup), builds the
// application context on its own 8 MiB thread, and runs the shell's event loop; the process ends
// there (status 0) or at a fatal start-up failure (status 101).
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "common/result.h"
#include "context/app_context.h"
#include "shell/app.h"

namespace tallowfen {

inline constexpr std::string_view CONTEXT_THREAD_NAME = "generated desktop context creation";
inline constexpr std::size_t CONTEXT_THREAD_STACK_SIZE = 8 * 1024 * 1024;
inline constexpr int FATAL_EXIT_STATUS = 101;

[[noreturn]] void run();

// What run puts together; tests replace parts to reach the fatal paths.
struct Startup {
  std::function<Result<AppContext>()> build_context;
  std::size_t context_stack_size = CONTEXT_THREAD_STACK_SIZE;
  shell::CommandHandler handler;
  shell::SetupHook setup;
};

Startup real_startup();
[[noreturn]] void run_startup(const Startup& startup);

}  // namespace tallowfen

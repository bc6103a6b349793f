#include "lib/run.h"

#include <exception>
#include <iostream>
#include <optional>

#include "lib/app_setup.h"
#include "lib/dispatch_command.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "shell/opener.h"

namespace tallowfen {
namespace {

[[noreturn]] void fatal(std::string_view line) {
  std::cerr << line << "\n";
  shell::end_process(FATAL_EXIT_STATUS);
}

}  // namespace

Startup real_startup() {
  return Startup{build_app_context, CONTEXT_THREAD_STACK_SIZE, dispatch_command, app_setup};
}

void run_startup(const Startup& startup) {
  // Process-wide, so first: before the shell, the context thread or any sync task exists.
  ignore_file_size_limit_signal();
  shell::AppBuilder builder;
  builder.plugin(shell::url_opener()).invoke_handler(startup.handler).setup(startup.setup);

  // The context is built on a thread of its own, and nothing else runs meanwhile.
  std::optional<Result<AppContext>> built;
  auto thread = run_on_new_thread(CONTEXT_THREAD_NAME, startup.context_stack_size, [&] {
    try {
      built.emplace(startup.build_context());
    } catch (...) {
      built.reset();
    }
  });
  if (!thread) fatal("unable to create thread with 8MiB stack: " + thread.error());
  if (!built || !built->ok()) fatal("the generated desktop `Context` panicked during creation");

  auto ran = std::move(builder).run(std::move(**built));
  fatal("error while running desktop application: " + ran.error());
}

void run() {
  run_startup(real_startup());
}

}  // namespace tallowfen

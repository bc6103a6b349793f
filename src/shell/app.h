// The shell's application: a builder that takes the program's facilities, command handler and
// setup hook, and runs the window, the web view and the event loop from an AppContext.
#pragma once

#include <functional>
#include <vector>

#include "common/result.h"
#include "context/app_context.h"
#include "shell/facility.h"
#include "shell/routing.h"

namespace tallowfen::shell {

// What the setup hook is given: the running application.
class AppHandle {
 public:
  explicit AppHandle(const AppContext& context) : context_(context) {}
  const AppContext& context() const { return context_; }

 private:
  const AppContext& context_;
};

// Called once on the event-loop thread, after the windows exist.
using SetupHook = std::function<Result<void>(AppHandle&)>;

class AppBuilder {
 public:
  // Default settings: the core facilities ("app", "window"), no handler, no setup hook.
  AppBuilder();

  AppBuilder& plugin(Facility facility);
  AppBuilder& invoke_handler(CommandHandler handler);
  AppBuilder& setup(SetupHook hook);

  // Runs the application on the calling thread: opens the display, starts the event loop,
  // creates the context's windows when the loop is ready, then calls the setup hook. Returns
  // only with an error (the application could not be built or started, or the setup hook
  // failed); when the last window closes, the process ends at once with status 0, whatever
  // tasks are still running.
  Result<void> run(AppContext context) &&;

  const std::vector<Facility>& facilities() const { return facilities_; }
  const CommandHandler& handler() const { return handler_; }
  const SetupHook& setup_hook() const { return setup_hook_; }

 private:
  std::vector<Facility> facilities_;
  CommandHandler handler_;
  SetupHook setup_hook_;
};

// Ends the process with `status` now, after flushing the standard streams, without running
// static destructors under the feet of tasks that are still running.
[[noreturn]] void end_process(int status);

}  // namespace tallowfen::shell

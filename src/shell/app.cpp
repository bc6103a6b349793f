/*
 * Collects the builder's settings and hands the builder itself to the GTK runner, which reads them
 * back through its accessors.
 */
#include "shell/app.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "shell/gtk/application.h"

namespace tallowfen::shell {

AppBuilder::AppBuilder() : facilities_(core_facilities()) {}

AppBuilder& AppBuilder::plugin(Facility facility) {
  facilities_.push_back(std::move(facility));
  return *this;
}

AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
  setup_hook_ = std::move(hook);
  return *this;
}

Result<void> AppBuilder::run(AppContext context) && {
  auto result = gtk::run_application(*this, std::move(context));
  if (!result) return result;
  // A successful return from the runner never reaches the caller: the process ends here with
  // status 0.
  end_process(0);
}

void end_process(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // _Exit skips atexit handlers and static destructors, which is why the streams are flushed
  // first.
  std::_Exit(status);
}

}  // namespace tallowfen::shell

// Where a page call goes: names beginning with "plugin:" to the shell's facilities under the
// grants, every other name to the application's command handler.
#pragma once

#include <functional>
#include <vector>

#include "context/app_context.h"
#include "shell/facility.h"
#include "shell/grants.h"
#include "shell/page_command.h"

namespace tallowfen::shell {

// Given one page call at a time on the event-loop thread; returns whether it took the call
// (it then answers it, at once or later).
using CommandHandler = std::function<bool(PageCommand&)>;

struct Router {
  const AppContext& context;
  const std::vector<Facility>& facilities;
  const CommandHandler& handler;
};

// Routes one call and makes sure it is answered: a name nobody takes is rejected with
// "Command {name} not found".
void route_page_command(const Router& router, PageCommand& command, const CallOrigin& origin,
                        WindowControl& window, UriLauncher& launcher);

}  // namespace tallowfen::shell

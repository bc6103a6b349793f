// The GTK 3 + WebKitGTK backend of the shell: window, web view, asset scheme, command bridge
// and event loop. Every GTK and WebKit call happens on the thread that runs the loop.
#pragma once

#include <functional>

#include "common/result.h"
#include "context/app_context.h"

namespace tallowfen::shell {
class AppBuilder;
}

namespace tallowfen::shell::gtk {

// Runs the event loop until the last window closes (success) or a start-up failure (error).
Result<void> run_application(const AppBuilder& builder, AppContext context);

// Runs `work` on the event-loop thread: at once when called there, else at its next turn.
void post_to_event_loop(std::function<void()> work);

}  // namespace tallowfen::shell::gtk

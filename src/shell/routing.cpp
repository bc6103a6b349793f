#include "shell/routing.h"

#include <algorithm>

namespace tallowfen::shell {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

std::string not_found(const std::string& name) {
  return "Command " + name + " not found";
}

void route_to_facility(const Router& router, PageCommand& command, const CallOrigin& origin,
                       WindowControl& window, UriLauncher& launcher) {
  auto grant = find_grant(router.context, command.name, origin);
  if (!grant) {
    command.answer.reject(grant.error());
    return;
  }
  std::string_view rest = std::string_view(command.name).substr(kPluginPrefix.size());
  std::size_t bar = rest.find('|');
  std::string_view facility_name = rest.substr(0, bar);
  auto facility = std::find_if(router.facilities.begin(), router.facilities.end(),
                               [&](const Facility& f) { return f.name == facility_name; });
  if (bar == std::string_view::npos || facility == router.facilities.end()) {
    command.answer.reject(not_found(command.name));
    return;
  }
  FacilityCall call{rest.substr(bar + 1), command, **grant, router.context, window, launcher};
  if (!facility->handle(call)) command.answer.reject(not_found(command.name));
}

}  // namespace

void route_page_command(const Router& router, PageCommand& command, const CallOrigin& origin,
                        WindowControl& window, UriLauncher& launcher) {
  if (command.name.starts_with(kPluginPrefix)) {
    route_to_facility(router, command, origin, window, launcher);
    return;
  }
  // The application's commands hold the user's credentials: a page that is not the shell's own
  // (after a navigation away, say) must not reach them.
  if (!origin.local) {
    command.answer.reject("Command " + command.name +
                          " not allowed for pages from outside the application");
    return;
  }
  if (!router.handler || !router.handler(command)) command.answer.reject(not_found(command.name));
}

}  // namespace tallowfen::shell

// A shell facility: a group of the shell's own commands ("plugin:{name}|{command}"), with the
// scripts it runs in every page. The shell admits a call only under the context's grants.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/app_context.h"
#include "shell/page_command.h"

namespace tallowfen::shell {

// The window a call came from, as facilities may query or change it (event-loop thread only).
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual std::string label() const = 0;
  virtual std::string title() const = 0;
  virtual void set_title(std::string_view title) = 0;
  virtual std::pair<double, double> inner_size() const = 0;  // logical pixels
};

// Hands a URI to the system's default application for its scheme; `done` runs on the
// event-loop thread.
class UriLauncher {
 public:
  virtual ~UriLauncher() = default;
  virtual void launch(std::string uri, std::function<void(Result<void>)> done) = 0;
};

struct FacilityCall {
  std::string_view command;  // the part after "|"
  PageCommand& page;
  const CommandGrant& grant;
  const AppContext& context;
  WindowControl& window;
  UriLauncher& launcher;
};

struct Facility {
  std::string name;
  std::vector<std::string> init_scripts;
  // Answers the call and returns true, or returns false when it has no such command.
  std::function<bool(FacilityCall&)> handle;
};

// The facilities every application has: "app" (version, name, identifier) and "window" (title,
// inner_size, set_title).
std::vector<Facility> core_facilities();

}  // namespace tallowfen::shell

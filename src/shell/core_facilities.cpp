/*
 * Answers the "app" and "window" facility commands: each handler compares the command name,
 * settles the page's answer from the application context or the calling window, and returns false
 * for any other name, leaving the answer unsettled.
 */
#include "shell/facility.h"

namespace tallowfen::shell {
namespace {

bool handle_app(FacilityCall& call) {
  const AppContext& c = call.context;
  if (call.command == "version") {
    call.page.answer.resolve(c.version);
  } else if (call.command == "name") {
    call.page.answer.resolve(c.product_name);
  } else if (call.command == "identifier") {
    call.page.answer.resolve(c.identifier);
  } else {
    return false;
  }
  return true;
}

bool handle_window(FacilityCall& call) {
  if (call.command == "title") {
    call.page.answer.resolve(call.window.title());
  } else if (call.command == "inner_size") {
    auto [width, height] = call.window.inner_size();
    call.page.answer.resolve(json::Value{{"width", width}, {"height", height}});
  } else if (call.command == "set_title") {
    // A missing or non-string "title" rejects the call with the argument error and leaves the
    // window's title unchanged; success resolves to null.
    auto title = string_argument(call.page, "title");
    if (!title) {
      call.page.answer.reject(title.error());
    } else {
      call.window.set_title(*title);
      call.page.answer.resolve(nullptr);
    }
  } else {
    return false;
  }
  return true;
}

}  // namespace

std::vector<Facility> core_facilities() {
  // Neither facility has init scripts, so they add nothing to the pages.
  return {Facility{"app", {}, handle_app}, Facility{"window", {}, handle_window}};
}

}  // namespace tallowfen::shell

// shell-probe: the shell with a test page and a handful of test commands. The page exercises the
// bridge, the grants, the opener, the asset scheme and the window's confinement to its own origin
// inside a real WebKitGTK window and reports what it saw through `probe_report`, which writes it
// to the file named by the first argument. The second names an origin elsewhere (a stand-in
// server) for the frame and the navigation that must not load.
#include <chrono>
#include <fstream>
#include <iostream>

#include "context/app_context.h"
#include "shell/app.h"
#include "shell/opener.h"
#include "shell/task_runtime.h"

namespace {

using namespace tallowfen;
using namespace tallowfen::shell;

bool handle(const std::string& report_file, const std::string& elsewhere, PageCommand& command) {
  const std::string& name = command.name;
  if (name == "probe_config") {
    command.answer.resolve(json::Value{{"elsewhere", elsewhere}});
  } else if (name == "probe_secret") {
    // What a frame of another origin must never get: the test looks for this line.
    std::cerr << "probe_secret answered\n";
    command.answer.resolve("the secret");
  } else if (name == "probe_echo") {
    command.answer.resolve(std::get<json::Value>(command.payload));
  } else if (name == "probe_arg") {
    auto value = string_argument(command, "value");
    if (value) {
      command.answer.resolve(*value);
    } else {
      command.answer.reject(value.error());
    }
  } else if (name == "probe_fail") {
    command.answer.reject("probe failure \"quoted\"");
  } else if (name == "probe_async") {
    // Answered from a worker thread after the event loop went on.
    auto spawned = spawn_task([command] {
      sleep_for(std::chrono::milliseconds(200));
      auto value = string_argument(command, "value");
      command.answer.resolve("async " + value.value());
    });
    if (!spawned) command.answer.reject(spawned.error());
  } else if (name == "probe_drop") {
    auto spawned = spawn_task([command] {});  // ends without answering
    if (!spawned) command.answer.reject(spawned.error());
  } else if (name == "probe_report") {
    std::ofstream(report_file + ".tmp")
        << json::write_pretty(std::get<json::Value>(command.payload));
    std::rename((report_file + ".tmp").c_str(), report_file.c_str());
    command.answer.resolve(nullptr);
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: shell-probe REPORT_FILE ELSEWHERE_ORIGIN\n";
    return 2;
  }
  std::string report_file = argv[1];
  std::string elsewhere = argv[2];
  auto context = build_app_context();
  if (!context) {
    std::cerr << "probe context: " << context.error() << "\n";
    return 101;
  }
  AppBuilder builder;
  builder.plugin(url_opener())
      .invoke_handler([report_file, elsewhere](PageCommand& command) {
        return handle(report_file, elsewhere, command);
      })
      .setup([](AppHandle& app) -> Result<void> {
        std::cerr << "setup hook: " << app.context().windows.size() << " window(s)\n";
        return {};
      });
  auto result = std::move(builder).run(std::move(*context));
  std::cerr << "error while running desktop application: " << result.error() << "\n";
  return 101;
}

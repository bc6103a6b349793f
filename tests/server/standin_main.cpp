// tallowfen-standin: the stand-in server as a process, for tests that run elsewhere (Playwright,
// end-to-end runs). Prints its port on the first line of standard output, then serves until
// SIGINT or SIGTERM. Scripting and records go through the control API (see control.cpp).
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "server/standin.h"

namespace {

constexpr const char* kUsage =
    "usage: tallowfen-standin [--port N] [--api-key K] [--org-id I] [--org-name N]\n"
    "                         [--interval SECONDS] [--expires-in SECONDS]\n"
    "Serves on 127.0.0.1 and prints the port on the first line of standard output.\n";

bool parse_int(const char* text, int& out) {
  try {
    std::size_t used = 0;
    out = std::stoi(text, &used);
    return used == std::strlen(text);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  using tallowfen::standin::Config;
  Config config;
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    if (flag == "--help" || flag == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (i + 1 >= argc) {
      std::cerr << kUsage;
      return 2;
    }
    const char* value = argv[++i];
    bool ok = true;
    if (flag == "--port") {
      ok = parse_int(value, port);
    } else if (flag == "--api-key") {
      config.api_key = value;
    } else if (flag == "--org-id") {
      config.org_id = value;
    } else if (flag == "--org-name") {
      config.org_name = value;
    } else if (flag == "--interval") {
      ok = parse_int(value, config.interval_seconds);
    } else if (flag == "--expires-in") {
      ok = parse_int(value, config.expires_in_seconds);
    } else {
      ok = false;
    }
    if (!ok) {
      std::cerr << "tallowfen-standin: bad argument " << flag << "\n" << kUsage;
      return 2;
    }
  }

  // Block the stop signals before any thread starts, so that only sigwait below sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  tallowfen::standin::StandinServer server(config);
  if (auto started = server.start(port); !started) {
    std::cerr << "tallowfen-standin: " << started.error() << "\n";
    return 1;
  }
  std::cout << server.port() << std::endl;
  std::cerr << "tallowfen-standin: serving " << server.base_url() << "\n";

  int received = 0;
  sigwait(&stop_signals, &received);
  server.stop();
  return 0;
}

// The desktop's own tools against the private Secret Service of a test run (see
// with-secret-service.sh): what a user would see with secret-tool, a way to lock the keyring, and
// a bus with no Secret Service at all.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tallowfen::testing {

// Whether with-secret-service.sh marked this process's session as `kind` ("1": a private Secret
// Service; "none": a private bus without one).
inline bool private_session_is(std::string_view kind) {
  const char* marker = std::getenv("TALLOWFEN_PRIVATE_SECRET_SERVICE");
  return marker != nullptr && std::string_view(marker) == kind;
}

// True inside with-secret-service.sh; anything else would be the user's real keyring.
inline bool in_private_secret_service() {
  return private_session_is("1");
}

// A session bus address where no Secret Service can be reached: inside
// `with-secret-service.sh --no-service`, its private bus, on which nobody owns the service's
// name; anywhere else, a socket in `dir` that does not exist, so no bus at all.
inline std::string bus_without_secret_service(const std::filesystem::path& dir) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (private_session_is("none") && bus != nullptr) return bus;
  return "unix:path=" + (dir / "no-bus").string();
}

inline std::string shell_quote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

struct ShellResult {
  int status = -1;
  std::string out;  // standard output only
};

inline ShellResult run_shell(const std::string& command) {
  ShellResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
  int raw = ::pclose(pipe);
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return result;
}

inline std::string attribute_args(std::string_view service, std::string_view user) {
  return "service " + shell_quote(service) + " username " + shell_quote(user);
}

// The secret `secret-tool lookup` prints, or nullopt when it finds nothing.
inline std::optional<std::string> secret_tool_lookup(std::string_view service,
                                                     std::string_view user) {
  auto result = run_shell("secret-tool lookup " + attribute_args(service, user) + " 2>/dev/null");
  if (result.status != 0) return std::nullopt;
  return result.out;
}

// `secret-tool store` into the default keyring, or the collection at the object path
// `collection`; `extra` attributes make a distinct item.
inline bool secret_tool_store(std::string_view service, std::string_view user,
                              std::string_view secret,
                              const std::vector<std::pair<std::string, std::string>>& extra = {},
                              std::string_view collection = {}) {
  std::string command =
      "printf %s " + shell_quote(secret) + " | secret-tool store --label='stored by secret-tool' ";
  if (!collection.empty()) command += "--collection=" + shell_quote(collection) + " ";
  command += attribute_args(service, user);
  for (const auto& [name, value] : extra)
    command.append(" ").append(shell_quote(name)).append(" ").append(shell_quote(value));
  return run_shell(command).status == 0;
}

// How many items `secret-tool search --all` finds for the pair.
inline int secret_tool_item_count(std::string_view service, std::string_view user) {
  auto result =
      run_shell("secret-tool search --all " + attribute_args(service, user) + " 2>/dev/null");
  int count = 0;
  for (std::size_t at = 0; (at = result.out.find("\n[/", at)) != std::string::npos; ++at) ++count;
  if (result.out.rfind("[/", 0) == 0) ++count;
  return count;
}

// Locks the default keyring the way a screen lock would; unlocking it needs a prompt.
inline bool lock_default_keyring() {
  return run_shell(
             "dbus-send --session --print-reply --dest=org.freedesktop.secrets "
             "/org/freedesktop/secrets org.freedesktop.Secret.Service.Lock "
             "array:objpath:/org/freedesktop/secrets/aliases/default >/dev/null")
             .status == 0;
}

// Makes the collection at the object path `collection` the default keyring.
inline bool set_default_keyring(std::string_view collection) {
  return run_shell(
             "dbus-send --session --print-reply --dest=org.freedesktop.secrets "
             "/org/freedesktop/secrets org.freedesktop.Secret.Service.SetAlias string:default "
             "objpath:" +
             shell_quote(collection) + " >/dev/null")
             .status == 0;
}

// The object path of the in-memory collection that GNOME Keyring always has beside its keyrings.
inline constexpr std::string_view kSessionCollection =
    "/org/freedesktop/secrets/collection/session";

// The process that owns the Secret Service's name on this session's bus, or -1.
inline int secret_service_pid() {
  auto result = run_shell(
      "dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus / "
      "org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null");
  auto digits = result.out.find_last_not_of(" \n");
  if (result.status != 0 || digits == std::string::npos) return -1;
  auto start = result.out.find_last_of(' ', digits);
  return std::atoi(result.out.c_str() + (start == std::string::npos ? 0 : start + 1));
}

// A hung Secret Service for as long as this lives: its process is stopped, so it still owns its
// name but answers nothing. It goes on when resumed or destroyed.
class HungSecretService {
 public:
  HungSecretService() : pid_(secret_service_pid()) {
    if (pid_ > 0 && ::kill(pid_, SIGSTOP) != 0) pid_ = -1;
  }
  HungSecretService(const HungSecretService&) = delete;
  HungSecretService& operator=(const HungSecretService&) = delete;
  ~HungSecretService() { resume(); }

  bool hung() const { return pid_ > 0; }
  void resume() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
    pid_ = -1;
  }

 private:
  int pid_;
};

// The object path the default alias points at, "/" when there is none.
inline std::string default_keyring_path() {
  auto result = run_shell(
      "dbus-send --session --print-reply=literal --dest=org.freedesktop.secrets "
      "/org/freedesktop/secrets org.freedesktop.Secret.Service.ReadAlias string:default");
  std::string out = result.out;
  auto first = out.find_first_not_of(" \n");
  auto last = out.find_last_not_of(" \n");
  return first == std::string::npos ? "" : out.substr(first, last - first + 1);
}

}  // namespace tallowfen::testing

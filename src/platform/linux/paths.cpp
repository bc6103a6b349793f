/*
 * Finds the user's home and data folders from the environment, and falls back to the password
 * database for the home folder when HOME is unset or empty.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace tallowfen {
namespace {

std::optional<std::filesystem::path> home_from_password_database() {
  // sysconf returns -1 when it sets no limit, so the buffer then starts at 1024 bytes.
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 1024);
  passwd entry{};
  passwd* found = nullptr;
  for (;;) {
    int err = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    // Only a buffer that is too small is retried, doubling each time; any other error ends the
    // loop with found still null, which yields no home folder.
    if (err != ERANGE) break;
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::filesystem::path(home);
  return home_from_password_database();
}

std::optional<std::filesystem::path> local_data_dir() {
  // A relative XDG_DATA_HOME is invalid by the XDG rules and is ignored.
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg);
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".local" / "share";
}

}  // namespace tallowfen

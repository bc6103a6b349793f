/*
 * Places the program's data folder under the per-user data folder, without creating it.
 */
#include "platform/paths.h"

namespace tallowfen {

Result<std::filesystem::path> agent_data_dir() {
  auto base = local_data_dir();
  if (!base) return fail("Unable to determine local data directory");
  return *base / "tallowfen" / "agent";
}

}  // namespace tallowfen

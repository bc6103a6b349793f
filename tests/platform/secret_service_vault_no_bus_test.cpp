// The vault when no Secret Service can be reached, neither where the session bus is missing nor
// (under with-secret-service.sh --no-service) where nobody owns the service's name on it: opening
// fails at once with a description, which the store takes for a machine without a vault.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/vault.h"
#include "support/secret_tool.h"
#include "support/temp_dir.h"

namespace tallowfen {
namespace {

using ::testing::StartsWith;

TEST(SecretServiceVaultWithoutBus, OpeningFailsWithADescription) {
  testing::TempDir dir;
  // Set before GLib's first look at the session bus; nothing here reaches the user's session.
  testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS",
                         testing::bus_without_secret_service(dir.path()));
  testing::ScopedEnv display("DISPLAY", std::nullopt);

  auto entry = system_vault()->open("tallowfen-agent", "device-credentials");
  ASSERT_FALSE(entry);
  EXPECT_THAT(entry.error(), StartsWith("cannot connect to the Secret Service: "));
}

}  // namespace
}  // namespace tallowfen

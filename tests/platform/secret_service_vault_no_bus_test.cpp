// The vault when the session bus cannot be reached: a prompt failure with a description.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/vault.h"
#include "support/temp_dir.h"

namespace tallowfen {
namespace {

using ::testing::StartsWith;

TEST(SecretServiceVaultWithoutBus, OpeningFailsWithADescription) {
  testing::TempDir dir;
  // Set before GLib's first look at the session bus; nothing here reaches the user's session.
  testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
  testing::ScopedEnv display("DISPLAY", std::nullopt);

  auto entry = system_vault()->open("tallowfen-agent", "device-credentials");
  ASSERT_FALSE(entry);
  EXPECT_THAT(entry.error(), StartsWith("cannot connect to the Secret Service: "));
}

}  // namespace
}  // namespace tallowfen

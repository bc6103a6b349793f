// The vault where no usable Secret Service exists: it must fail promptly with a description,
// never count that as "no entry", and never create a keyring (which would need a prompt).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/vault.h"
#include "support/secret_tool.h"

namespace tallowfen {
namespace {

// Run inside `with-secret-service.sh --no-default-keyring`: a Secret Service with no keyring.
TEST(SecretServiceVaultWithoutKeyring, EveryCallFailsAndNothingIsCreated) {
  ASSERT_TRUE(testing::in_private_secret_service())
      << "run through tests/support/with-secret-service.sh --no-default-keyring";
  auto vault = system_vault();
  auto entry = vault->open("tallowfen-agent", "device-credentials");
  ASSERT_TRUE(entry) << entry.error();

  auto secret = (*entry)->read();
  ASSERT_FALSE(secret);
  EXPECT_EQ(secret.error(), "the Secret Service has no default keyring");
  auto written = (*entry)->write("secret");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "the Secret Service has no default keyring");
  auto removed = (*entry)->remove();
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), "the Secret Service has no default keyring");

  EXPECT_EQ(testing::default_keyring_path(), "/");
}

}  // namespace
}  // namespace tallowfen

// The vault where the Secret Service has no default keyring: reading and writing must fail
// promptly with a description, never count that as "no entry", and never create a keyring (which
// would need a prompt). Deleting must still clear the entry from the collections that are there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/vault.h"
#include "support/secret_tool.h"

namespace tallowfen {
namespace {

// Run inside `with-secret-service.sh --no-default-keyring`: a Secret Service with no keyring but
// its unlocked in-memory session collection.
class SecretServiceVaultWithoutKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::in_private_secret_service())
        << "run through tests/support/with-secret-service.sh --no-default-keyring";
    auto entry = system_vault()->open("tallowfen-agent", "device-credentials");
    ASSERT_TRUE(entry) << entry.error();
    entry_ = std::move(*entry);
  }

  std::unique_ptr<VaultEntry> entry_;
};

TEST_F(SecretServiceVaultWithoutKeyring, ReadAndWriteFailAndNothingIsCreated) {
  auto secret = entry_->read();
  ASSERT_FALSE(secret);
  EXPECT_EQ(secret.error(), "the Secret Service has no default keyring");
  auto written = entry_->write("secret");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "the Secret Service has no default keyring");
  EXPECT_EQ(testing::default_keyring_path(), "/");
}

// No collection holds the entry: that is "no entry", not a failure. One that does is cleared.
TEST_F(SecretServiceVaultWithoutKeyring, RemoveClearsTheCollectionsThatAreThere) {
  auto removed = entry_->remove();
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(*removed, VaultDeletion::kNoEntry);

  ASSERT_TRUE(testing::secret_tool_store("tallowfen-agent", "device-credentials", "left over", {},
                                         testing::kSessionCollection));
  ASSERT_EQ(testing::secret_tool_item_count("tallowfen-agent", "device-credentials"), 1);
  removed = entry_->remove();
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(*removed, VaultDeletion::kDeleted);
  EXPECT_EQ(testing::secret_tool_item_count("tallowfen-agent", "device-credentials"), 0);
  EXPECT_EQ(testing::default_keyring_path(), "/");
}

}  // namespace
}  // namespace tallowfen

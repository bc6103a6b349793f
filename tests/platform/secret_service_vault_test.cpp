// The vault against a real Secret Service (a private GNOME Keyring, see with-secret-service.sh).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/vault.h"
#include "support/secret_tool.h"

namespace tallowfen {
namespace {

using ::testing::HasSubstr;
using testing::secret_tool_item_count;
using testing::secret_tool_lookup;
using testing::secret_tool_store;

constexpr const char* kService = "tallowfen-agent";
constexpr const char* kUser = "device-credentials";

class SecretServiceVaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::in_private_secret_service())
        << "run through tests/support/with-secret-service.sh, never against a real keyring";
    vault_ = system_vault();
    entry_ = open(kUser);
    ASSERT_TRUE(entry_->remove());  // a fresh start when every case runs in one session
  }

  std::unique_ptr<VaultEntry> open(const char* user) {
    auto entry = vault_->open(kService, user);
    EXPECT_TRUE(entry) << entry.error();
    return entry ? std::move(entry).value() : nullptr;
  }

  std::optional<std::string> read() {
    auto secret = entry_->read();
    EXPECT_TRUE(secret) << secret.error();
    return secret ? *secret : std::nullopt;
  }

  void write(const std::string& secret) {
    auto written = entry_->write(secret);
    ASSERT_TRUE(written) << written.error();
  }

  std::unique_ptr<Vault> vault_;
  std::unique_ptr<VaultEntry> entry_;
};

TEST_F(SecretServiceVaultTest, NothingStoredIsTheNoEntryAnswer) {
  EXPECT_EQ(read(), std::nullopt);
  auto removed = entry_->remove();
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(*removed, VaultDeletion::kNoEntry);
}

TEST_F(SecretServiceVaultTest, ReadGivesBackExactlyWhatWasWritten) {
  const std::string secrets[] = {
      R"({"apiKey":"tf_test_key","orgId":"org-1","storedAt":"2025-01-02T03:04:05.678Z"})",
      "quotes \" backslashes \\ and\nline feeds\r\n",
      "Grüße, ✓, 日本語",
      std::string(100000, 'k'),
      "",
  };
  for (const std::string& secret : secrets) {
    SCOPED_TRACE(secret.substr(0, 40));
    write(secret);
    EXPECT_EQ(read(), secret);
  }
  // Each write replaced the one item instead of adding another.
  EXPECT_EQ(secret_tool_item_count(kService, kUser), 1);
}

TEST_F(SecretServiceVaultTest, SecretToolSeesOurItemAndWeSeeItsItem) {
  write("written by the program");
  EXPECT_EQ(secret_tool_lookup(kService, kUser), "written by the program");

  ASSERT_TRUE(entry_->remove());
  ASSERT_TRUE(secret_tool_store(kService, kUser, "written by secret-tool"));
  EXPECT_EQ(read(), "written by secret-tool");

  // Writing updates that item, whatever schema it carries, rather than adding one beside it
  // that a lookup might not pick.
  write("rewritten by the program");
  EXPECT_EQ(secret_tool_lookup(kService, kUser), "rewritten by the program");
  EXPECT_EQ(secret_tool_item_count(kService, kUser), 1);
}

TEST_F(SecretServiceVaultTest, WriteLeavesOneItemWhereCopiesHadAccumulated) {
  ASSERT_TRUE(secret_tool_store(kService, kUser, "first copy"));
  ASSERT_TRUE(secret_tool_store(kService, kUser, "second copy", {{"note", "another tool"}}));
  ASSERT_EQ(secret_tool_item_count(kService, kUser), 2);

  write("the only one");
  EXPECT_EQ(secret_tool_item_count(kService, kUser), 1);
  EXPECT_EQ(read(), "the only one");
  EXPECT_EQ(secret_tool_lookup(kService, kUser), "the only one");
}

TEST_F(SecretServiceVaultTest, RemoveDeletesOnlyTheEntryOfItsNames) {
  auto other = open("someone-else");
  ASSERT_TRUE(other->write("other secret"));
  write("ours");

  auto removed = entry_->remove();
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(*removed, VaultDeletion::kDeleted);
  EXPECT_EQ(read(), std::nullopt);
  EXPECT_EQ(secret_tool_lookup(kService, kUser), std::nullopt);

  auto kept = other->read();
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(*kept, "other secret");
  ASSERT_TRUE(other->remove());
}

// A copy in another keyring (left from a time it was the default) would load again once that
// keyring is the default once more: deleting the entry clears every keyring.
TEST_F(SecretServiceVaultTest, RemoveDeletesTheEntryFromEveryKeyring) {
  write("in the default keyring");
  ASSERT_TRUE(
      secret_tool_store(kService, kUser, "in another keyring", {}, testing::kSessionCollection));
  ASSERT_EQ(secret_tool_item_count(kService, kUser), 2);

  auto removed = entry_->remove();
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(*removed, VaultDeletion::kDeleted);
  EXPECT_EQ(secret_tool_item_count(kService, kUser), 0);
}

// Last in the file: nothing unlocks the keyring again without a prompt, so when every case runs
// in one session the cases before this one must not see it locked.
// Unlocking would need a prompt; the vault must fail at once instead (a prompt would run into
// the time limit and say so), and must not count a locked keyring as "no entry".
TEST_F(SecretServiceVaultTest, LockedKeyringFailsWithoutPrompting) {
  write("stored before the lock");
  ASSERT_TRUE(testing::lock_default_keyring());

  auto secret = entry_->read();
  ASSERT_FALSE(secret);
  EXPECT_EQ(secret.error(), "the default keyring is locked");
  auto written = entry_->write("new");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "the default keyring is locked");
  auto removed = entry_->remove();
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), "the default keyring is locked");

  // Another keyring as the default: the locked one still holds the entry, and keeps it.
  ASSERT_TRUE(testing::set_default_keyring(testing::kSessionCollection));
  EXPECT_EQ(read(), std::nullopt);
  removed = entry_->remove();
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), "a locked keyring holds the entry");
  EXPECT_EQ(secret_tool_item_count(kService, kUser), 1);
}

}  // namespace
}  // namespace tallowfen

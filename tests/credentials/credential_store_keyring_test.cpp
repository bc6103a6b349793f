// The credential store on a real Secret Service: a private GNOME Keyring started by
// tests/support/with-secret-service.sh, the same item that secret-tool reads and writes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "credentials/credential_store.h"
#include "support/secret_tool.h"
#include "support/temp_dir.h"

namespace tallowfen {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const StoredCredentials kRecord{"tf_test_vault_key", "https://server.test", "org-1", "Örg \"One\"",
                                "2025-03-04T05:06:07.890Z"};
const char* kRecordCompact =
    R"({"apiKey":"tf_test_vault_key","apiBase":"https://server.test","orgId":"org-1",)"
    R"("orgName":"Örg \"One\"","storedAt":"2025-03-04T05:06:07.890Z"})";
const StoredCredentials kFileRecord{"tf_test_file_key", std::nullopt, "org-2", std::nullopt,
                                    "2025-01-01T00:00:00.000Z"};
const StoredCredentials kNewerRecord{"tf_test_newer_key", "https://server.test", "org-3", "Three",
                                     "2025-05-06T07:08:09.012Z"};

std::string text_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class CredentialStoreOnKeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::in_private_secret_service())
        << "run through tests/support/with-secret-service.sh, never against a real keyring";
    vault_ = system_vault();
    // A fresh start when every case runs in one session; the last ones find the keyring locked.
    (void)clear_credentials(seams());
  }

  StoreSeams seams() { return {*vault_, diagnostics_}; }
  fs::path file() const { return dir_ / "data" / "tallowfen" / "agent" / "agent-credentials.json"; }
  fs::path mark() const { return file().parent_path() / "credentials-forgotten.json"; }

  void put_file(std::string_view text) {
    fs::create_directories(file().parent_path());
    testing::write_bytes(file(), text);
  }

  std::optional<std::string> vault_item() const {
    return testing::secret_tool_lookup(KEYRING_SERVICE, KEYRING_USER);
  }

  testing::TempDir dir_;
  testing::ScopedEnv data_home_{"XDG_DATA_HOME", (dir_ / "data").string()};
  std::unique_ptr<Vault> vault_;
  std::ostringstream diagnostics_;
};

TEST_F(CredentialStoreOnKeyringTest, SaveGoesToTheVaultAndRemovesTheFallbackFile) {
  put_file(*write_pretty(kFileRecord));
  auto saved = save_credentials(kRecord, seams());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, CredentialLocation::kSecure);
  EXPECT_EQ(vault_item(), kRecordCompact);
  EXPECT_FALSE(fs::exists(file()));

  auto loaded = load_credentials(seams());
  EXPECT_EQ(loaded.credentials, kRecord);
  EXPECT_EQ(loaded.source, CredentialLocation::kSecure);
  EXPECT_EQ(diagnostics_.str(), "");
}

TEST_F(CredentialStoreOnKeyringTest, LoadPrefersAReadableVaultRecordOverAnOlderFile) {
  ASSERT_TRUE(save_credentials(kRecord, seams()));
  put_file(*write_pretty(kFileRecord));
  auto loaded = load_credentials(seams());
  EXPECT_EQ(loaded.credentials, kRecord);
  EXPECT_EQ(loaded.source, CredentialLocation::kSecure);
  EXPECT_FALSE(fs::exists(file()));  // the older copy goes
  EXPECT_EQ(diagnostics_.str(), "");
}

// Paired while the vault's service hung, so the record went to the file, with an older pairing
// in the vault or none. Once the service answers again, the record moves into the vault and no
// plaintext copy is left.
TEST_F(CredentialStoreOnKeyringTest, APairingMadeWhileTheVaultHungMovesIntoItWhenItAnswersAgain) {
  for (bool older_entry : {true, false}) {
    SCOPED_TRACE(older_entry ? "an older entry" : "no entry");
    ASSERT_TRUE(clear_credentials(seams()));
    if (older_entry) {
      ASSERT_TRUE(save_credentials(kRecord, seams()));
    }
    diagnostics_.str("");
    testing::HungSecretService hung;
    ASSERT_TRUE(hung.hung());
    auto saved = save_credentials(kNewerRecord, seams());
    ASSERT_EQ(saved.value(), CredentialLocation::kFallback);
    EXPECT_THAT(
        diagnostics_.str(),
        ::testing::StartsWith("Keyring storage failed, falling back to file: Failed to access "
                              "keyring: cannot connect to the Secret Service: no answer "
                              "from the Secret Service within 5 seconds\n"));
    hung.resume();

    diagnostics_.str("");
    auto loaded = load_credentials(seams());
    EXPECT_EQ(loaded.credentials, kNewerRecord);
    EXPECT_EQ(loaded.source, CredentialLocation::kSecure);
    EXPECT_EQ(vault_item(), *write_compact(kNewerRecord));
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(diagnostics_.str(), "");
  }
}

// Forget while the vault's service hung: it answers success, and the entry it could not delete
// then never loads again; the first load after the service is back deletes it and the mark.
TEST_F(CredentialStoreOnKeyringTest, AForgetWhileTheVaultHungHoldsWhenItAnswersAgain) {
  ASSERT_TRUE(save_credentials(kRecord, seams()));
  put_file(*write_pretty(kFileRecord));
  // A copy in another keyring, from a time that one was the default, goes as well.
  ASSERT_TRUE(testing::secret_tool_store(KEYRING_SERVICE, KEYRING_USER, kRecordCompact, {},
                                         testing::kSessionCollection));
  testing::HungSecretService hung;
  ASSERT_TRUE(hung.hung());
  auto cleared = clear_credentials(seams());
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(fs::exists(mark()));
  hung.resume();
  EXPECT_EQ(vault_item(), kRecordCompact);  // nothing could delete it yet

  auto loaded = load_credentials(seams());
  EXPECT_FALSE(loaded.credentials);
  EXPECT_EQ(testing::secret_tool_item_count(KEYRING_SERVICE, KEYRING_USER), 0);
  EXPECT_FALSE(fs::exists(mark()));
  EXPECT_EQ(diagnostics_.str(), "");
}

TEST_F(CredentialStoreOnKeyringTest, ClearRemovesTheVaultItemAndTheFile) {
  ASSERT_TRUE(save_credentials(kRecord, seams()));
  put_file(*write_pretty(kFileRecord));
  auto cleared = clear_credentials(seams());
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_EQ(vault_item(), std::nullopt);
  EXPECT_FALSE(fs::exists(file()));
  auto loaded = load_credentials(seams());
  EXPECT_FALSE(loaded.credentials);
  EXPECT_FALSE(loaded.source);
  EXPECT_EQ(diagnostics_.str(), "");
}

// A copy in another keyring (the user switched the default keyring since it was stored) would
// load again once that keyring is the default once more: Forget removes it too.
TEST_F(CredentialStoreOnKeyringTest, ForgetRemovesTheEntryFromEveryKeyring) {
  ASSERT_TRUE(save_credentials(kRecord, seams()));
  ASSERT_TRUE(testing::secret_tool_store(KEYRING_SERVICE, KEYRING_USER, kRecordCompact, {},
                                         testing::kSessionCollection));
  ASSERT_EQ(testing::secret_tool_item_count(KEYRING_SERVICE, KEYRING_USER), 2);
  auto cleared = clear_credentials(seams());
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_EQ(testing::secret_tool_item_count(KEYRING_SERVICE, KEYRING_USER), 0);
  EXPECT_FALSE(fs::exists(mark()));
  EXPECT_EQ(diagnostics_.str(), "");
}

TEST_F(CredentialStoreOnKeyringTest, ARecordStoredWithSecretToolIsLoaded) {
  ASSERT_TRUE(testing::secret_tool_store(KEYRING_SERVICE, KEYRING_USER, kRecordCompact));
  auto loaded = load_credentials(seams());
  EXPECT_EQ(loaded.credentials, kRecord);
  EXPECT_EQ(loaded.source, CredentialLocation::kSecure);
}

// The last two in the file lock the keyring, and nothing unlocks it again without a prompt: when
// every case runs in one session, the cases before them must not see it locked.

// In a locked keyring the entry can be neither deleted nor shown to be gone: Forget says so,
// rather than answer success. The file and the copy a cut-short save left go all the same, and
// the mark it leaves keeps the key from coming back once the keyring is unlocked.
TEST_F(CredentialStoreOnKeyringTest, ForgetFailsWhileTheKeyringIsLockedAndSaysWhy) {
  ASSERT_TRUE(save_credentials(kRecord, seams()));
  put_file(*write_pretty(kFileRecord));
  testing::write_bytes(file().parent_path() / ".agent-credentials.json.tmp-0123456789abcdef",
                       *write_pretty(kFileRecord));
  ASSERT_TRUE(testing::lock_default_keyring());

  auto cleared = clear_credentials(seams());
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error(),
            "Failed to delete credentials from keyring: the default keyring is locked");
  EXPECT_EQ(testing::secret_tool_item_count(KEYRING_SERVICE, KEYRING_USER), 1);
  // Only the mark is left, so the entry never loads once the keyring is unlocked.
  std::vector<fs::path> left(fs::directory_iterator(file().parent_path()), {});
  EXPECT_EQ(left, std::vector<fs::path>{mark()});
  EXPECT_EQ(diagnostics_.str(), "");
}

// A locked keyring (a screen lock, say) cannot be used without a prompt: the store falls back to
// the file at once, and reads it back while the keyring stays locked.
TEST_F(CredentialStoreOnKeyringTest, ALockedKeyringSendsTheRecordToTheFile) {
  ASSERT_TRUE(testing::lock_default_keyring());
  auto saved = save_credentials(kFileRecord, seams());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, CredentialLocation::kFallback);
  EXPECT_EQ(text_of(file()), *write_pretty(kFileRecord));

  diagnostics_.str("");
  auto loaded = load_credentials(seams());
  EXPECT_EQ(loaded.credentials, kFileRecord);
  EXPECT_EQ(loaded.source, CredentialLocation::kFallback);
  EXPECT_EQ(diagnostics_.str(), "Failed to read from keyring: the default keyring is locked\n");
}

}  // namespace
}  // namespace tallowfen

// The credential store with a vault double and a real data folder in a temporary directory.
#include "credentials/credential_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "credentials/fake_vault.h"
#include "support/temp_dir.h"

namespace tallowfen {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

const StoredCredentials kVaultRecord{"vault-key", "https://vault.test", "org-v", "Vault Org",
                                     "2025-01-01T00:00:00.000Z"};
const StoredCredentials kFileRecord{"file-key", std::nullopt, "org-f", std::nullopt,
                                    "2025-02-02T00:00:00.000Z"};
const char* kFileText =
    "{\n  \"apiKey\": \"file-key\",\n  \"orgId\": \"org-f\",\n"
    "  \"storedAt\": \"2025-02-02T00:00:00.000Z\"\n}";
const char* kVaultText = R"({"apiKey":"vault-key","apiBase":"https://vault.test","orgId":"org-v",)"
                         R"("orgName":"Vault Org","storedAt":"2025-01-01T00:00:00.000Z"})";

fs::perms mode_of(const fs::path& path) {
  return fs::status(path).permissions() & fs::perms::mask;
}

class CredentialStoreTest : public ::testing::Test {
 protected:
  StoreSeams seams() { return {vault_, diagnostics_}; }
  fs::path data_dir() const { return dir_ / "data"; }
  fs::path agent_dir() const { return data_dir() / "tallowfen" / "agent"; }
  fs::path file() const { return agent_dir() / "agent-credentials.json"; }

  void put_file(std::string_view bytes) {
    fs::create_directories(agent_dir());
    testing::write_bytes(file(), bytes);
  }

  // The diagnostic lines; each must have ended with a line feed.
  std::vector<std::string> lines() const {
    std::string text = diagnostics_.str();
    EXPECT_TRUE(text.empty() || text.back() == '\n') << text;
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  }

  void expect_loaded(const StoredCredentials& record, CredentialLocation location) {
    auto loaded = load_credentials(seams());
    ASSERT_TRUE(loaded.credentials);
    EXPECT_EQ(*loaded.credentials, record);
    EXPECT_EQ(loaded.source, location);
  }

  testing::TempDir dir_;
  testing::ScopedEnv data_home_{"XDG_DATA_HOME", (dir_ / "data").string()};
  testing::FakeVault vault_;
  std::ostringstream diagnostics_;
};

TEST_F(CredentialStoreTest, NothingStoredGivesTheEmptyResultSilently) {
  auto loaded = load_credentials(seams());
  EXPECT_FALSE(loaded.credentials);
  EXPECT_FALSE(loaded.source);
  EXPECT_THAT(lines(), IsEmpty());
  EXPECT_EQ(vault_.opened_service, "tallowfen-agent");
  EXPECT_EQ(vault_.opened_user, "device-credentials");
  EXPECT_FALSE(fs::exists(data_dir()));  // loading creates nothing
}

TEST_F(CredentialStoreTest, AReadableVaultRecordWinsAndTheFileIsNotRead) {
  vault_.secret = kVaultText;
  put_file("this would not parse");
  expect_loaded(kVaultRecord, CredentialLocation::kSecure);
  EXPECT_THAT(lines(), IsEmpty());
}

// Whatever a malformed vault secret holds, the key in it never reaches a printed line.
TEST_F(CredentialStoreTest, AMalformedVaultRecordIsReportedWithoutItsContentThenTheFileServes) {
  const std::string secrets[] = {
      R"("tf_live_FAKEKEY0123456789")",
      R"(tf_live_FAKEKEY0123456789)",
      R"({"apiKey":"tf_live_FAKEKEY0123456789"})",
      R"({"apiKey":"tf_live_FAKEKEY0123456789","orgId":7,"storedAt":"t"})",
      R"({"apiKey":"tf_live_FAKEKEY0123456789","apiKey":"x","orgId":"o","storedAt":"t"})",
      R"({"apiKey":"tf_live_FAKEKEY0123456789","orgId":"o","storedAt":"t"}tf_live_FAKEKEY)",
      R"({"apiKey":"tf_live_FAKEKEY0123456789)",
      R"(["tf_live_FAKEKEY0123456789",null,"o",null])",
      R"({"apiKey":"tf_live_FAKEKEY0123456789","orgId":"o","storedAt":"t","x":tf_live_FAKEKEY})",
  };
  put_file(kFileText);
  for (const std::string& secret : secrets) {
    SCOPED_TRACE(secret);
    diagnostics_.str("");
    vault_.secret = secret;
    expect_loaded(kFileRecord, CredentialLocation::kFallback);
    auto printed = lines();
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_THAT(printed[0], StartsWith("Failed to parse credentials from keyring: "));
    EXPECT_THAT(diagnostics_.str(), Not(HasSubstr("FAKEKEY")));
    EXPECT_THAT(diagnostics_.str(), Not(HasSubstr("tf_live")));
  }
}

TEST_F(CredentialStoreTest, AVaultThatCannotBeUsedIsReportedThenTheFileServes) {
  put_file(kFileText);
  vault_.secret = kVaultText;
  vault_.read_error = "the default keyring is locked";
  expect_loaded(kFileRecord, CredentialLocation::kFallback);
  EXPECT_THAT(lines(), ElementsAre("Failed to read from keyring: the default keyring is locked"));

  diagnostics_.str("");
  vault_.open_error = "cannot connect to the Secret Service: no bus";
  expect_loaded(kFileRecord, CredentialLocation::kFallback);
  EXPECT_THAT(
      lines(),
      ElementsAre("Failed to access keyring: cannot connect to the Secret Service: no bus"));
}

TEST_F(CredentialStoreTest, AnUnreadableFallbackFileGivesTheEmptyResultWithItsReason) {
  struct Case {
    const char* name;
    std::string bytes;  // empty with `folder`: the path is a folder
    bool folder;
    const char* line;  // the start of the one printed line
  };
  const Case cases[] = {
      {"not UTF-8", "{\"apiKey\":\"k\xff\"}", false,
       "Failed to read fallback file: stream did not contain valid UTF-8"},
      {"a folder", "", true, "Failed to read fallback file: Is a directory (os error 21)"},
      {"byte order mark", std::string("\xEF\xBB\xBF") + kFileText, false,
       "Failed to parse credentials from file: "},
      {"cut short", std::string(kFileText).substr(0, 30), false,
       "Failed to parse credentials from file: "},
      {"empty", "", false, "Failed to parse credentials from file: "},
      {"a bare key", "\"tf_live_FAKEKEY0123456789\"", false,
       "Failed to parse credentials from file: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_dir());
    diagnostics_.str("");
    if (c.folder) {
      fs::create_directories(file());
    } else {
      put_file(c.bytes);
    }
    auto loaded = load_credentials(seams());
    EXPECT_FALSE(loaded.credentials);
    EXPECT_FALSE(loaded.source);
    auto printed = lines();
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_THAT(printed[0], StartsWith(c.line));
    EXPECT_THAT(printed[0], Not(HasSubstr("FAKEKEY")));
  }
}

TEST_F(CredentialStoreTest, SavingIntoTheVaultRemovesTheFallbackFile) {
  put_file(kFileText);
  auto saved = save_credentials(kVaultRecord, seams());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, CredentialLocation::kSecure);
  EXPECT_EQ(vault_.secret, kVaultText);
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_THAT(lines(), IsEmpty());
}

TEST_F(CredentialStoreTest, SavingFallsBackToAnOwnerOnlyFileAndLeavesTheOlderVaultEntry) {
  struct Case {
    const char* name;
    std::optional<std::string> open_error, write_error;
    const char* vault_message;
  };
  const Case cases[] = {
      {"no vault", "cannot connect to the Secret Service: no bus", std::nullopt,
       "Failed to access keyring: cannot connect to the Secret Service: no bus"},
      {"vault refuses", std::nullopt, "the default keyring is locked",
       "Failed to store in keyring: the default keyring is locked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_dir());
    diagnostics_.str("");
    vault_ = {};
    vault_.secret = kVaultText;
    vault_.open_error = c.open_error;
    vault_.write_error = c.write_error;

    auto saved = save_credentials(kFileRecord, seams());
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, CredentialLocation::kFallback);
    EXPECT_THAT(
        lines(),
        ElementsAre(std::string("Keyring storage failed, falling back to file: ") + c.vault_message,
                    "WARNING: Credentials stored in plaintext fallback file at: " + file().string(),
                    "For better security, ensure the OS keyring service is available."));
    std::ifstream in(file(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kFileText);
    EXPECT_EQ(mode_of(file()), fs::perms::owner_read | fs::perms::owner_write);
    for (const fs::path& folder : {data_dir(), data_dir() / "tallowfen", agent_dir()}) {
      EXPECT_EQ(mode_of(folder), fs::perms::owner_all) << folder;
    }
    EXPECT_EQ(vault_.secret, kVaultText);  // the older entry stays, and still wins a load
    vault_.open_error.reset();
    expect_loaded(kVaultRecord, CredentialLocation::kSecure);
  }
}

TEST_F(CredentialStoreTest, TwoFallbackSavesInARowBothSucceed) {
  vault_.write_error = "refused";
  StoredCredentials second = kFileRecord;
  second.api_key = "second-key";
  ASSERT_TRUE(save_credentials(kFileRecord, seams()));
  auto saved = save_credentials(second, seams());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, CredentialLocation::kFallback);
  EXPECT_EQ(mode_of(file()), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(lines().size(), 6u);
  expect_loaded(second, CredentialLocation::kFallback);
  // Only the file itself is left in the folder: no temporary files behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(agent_dir()), fs::directory_iterator()), 1);
}

TEST_F(CredentialStoreTest, AFallbackThatCannotBeWrittenAnswersTheErrorAfterOneLine) {
  struct Case {
    const char* name;
    fs::path blocker;  // a plain file here, or a folder at the file's own path
    bool folder;
    const char* error;
  };
  const Case cases[] = {
      {"data folder is a file", dir_ / "data" / "tallowfen", false,
       "Failed to create directory: Not a directory (os error 20)"},
      {"file path is a folder", dir_ / "data" / "tallowfen" / "agent" / "agent-credentials.json",
       true, "Failed to write fallback file: Is a directory (os error 21)"},
  };
  vault_.open_error = "no bus";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_dir());
    diagnostics_.str("");
    fs::create_directories(c.blocker.parent_path());
    if (c.folder) {
      fs::create_directories(c.blocker / "inside");
    } else {
      testing::write_bytes(c.blocker, "x");
    }
    auto saved = save_credentials(kFileRecord, seams());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), c.error);
    EXPECT_THAT(lines(), ElementsAre("Keyring storage failed, falling back to file: "
                                     "Failed to access keyring: no bus"));
  }
}

TEST_F(CredentialStoreTest, ARecordThatCannotBeSerializedIsStoredNowhere) {
  StoredCredentials broken = kFileRecord;
  broken.api_key = "tf_live_FAKEKEY\xC3(";
  auto saved = save_credentials(broken, seams());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Failed to serialize credentials: field `apiKey` is not valid UTF-8");
  EXPECT_THAT(lines(), ElementsAre("Keyring storage failed, falling back to file: Failed to "
                                   "serialize credentials: field `apiKey` is not valid UTF-8"));
  EXPECT_FALSE(vault_.secret);
  EXPECT_FALSE(fs::exists(file()));
}

// The file goes in every case and nothing is printed; the answer fails only while a vault that
// answered may still hold the entry, since the key would come back from there.
TEST_F(CredentialStoreTest, ClearRemovesBothSilentlyAndFailsOnlyWhileTheVaultKeepsTheEntry) {
  struct Case {
    const char* name;
    std::optional<std::string> open_error, remove_error;
    bool vault_entry_left;
    std::string error;  // empty: success
  };
  const Case cases[] = {
      {"both removable", std::nullopt, std::nullopt, false, ""},
      {"vault delete fails", std::nullopt, "cannot delete the keyring item: denied", true,
       "Failed to delete credentials from keyring: cannot delete the keyring item: denied"},
      {"vault unreachable", "no bus", std::nullopt, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    diagnostics_.str("");
    vault_ = {};
    vault_.secret = kVaultText;
    vault_.open_error = c.open_error;
    vault_.remove_error = c.remove_error;
    put_file(kFileText);

    auto cleared = clear_credentials(seams());
    EXPECT_EQ(cleared ? "" : cleared.error(), c.error);
    EXPECT_EQ(vault_.secret.has_value(), c.vault_entry_left);
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_THAT(lines(), IsEmpty());
  }
}

TEST_F(CredentialStoreTest, ClearAndAVaultSaveRemoveATemporaryCopyThatACutShortSaveLeft) {
  const std::string leftover = ".agent-credentials.json.tmp-0123456789abcdef";
  for (bool clear : {true, false}) {
    SCOPED_TRACE(clear ? "clear" : "vault save");
    fs::remove_all(data_dir());
    put_file(kFileText);
    if (clear) fs::remove(file());  // the save died before its first rename: only the copy
    testing::write_bytes(agent_dir() / leftover, kFileText);
    if (clear) {
      ASSERT_TRUE(clear_credentials(seams()));
    } else {
      ASSERT_TRUE(save_credentials(kVaultRecord, seams()));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(agent_dir()), fs::directory_iterator()), 0);
    EXPECT_THAT(lines(), IsEmpty());
  }
}

TEST_F(CredentialStoreTest, ClearWithNothingStoredThenLoadFindsNothing) {
  EXPECT_TRUE(clear_credentials(seams()));
  auto loaded = load_credentials(seams());
  EXPECT_FALSE(loaded.credentials);
  EXPECT_THAT(lines(), IsEmpty());
  EXPECT_TRUE(remove_fallback_file());
  EXPECT_FALSE(fs::exists(data_dir()));
}

TEST_F(CredentialStoreTest, TheFallbackPathIsInTheAgentDataFolder) {
  auto path = fallback_path();
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, file());
}

}  // namespace
}  // namespace tallowfen

// The credential store with a vault double and a real data folder in a temporary directory.
#include "credentials/credential_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "common/time_text.h"
#include "credentials/fake_vault.h"
#include "credentials/stored_time.h"
#include "platform/digest.h"
#include "platform/files.h"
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

// A Forget's mark as every version writes it: it covers the vault's copy, and no fallback file.
const char* kMarkText = R"({"forgottenAt": "2025-03-01T00:00:00.000Z"})";

// A mark that also covers a fallback file holding `text`.
std::string mark_covering(std::string_view text) {
  return R"({"forgottenAt": "2025-03-01T00:00:00.000Z", "fallbackSha256": ")" + sha256_hex(text) +
         "\"}";
}

fs::perms mode_of(const fs::path& path) {
  return fs::status(path).permissions() & fs::perms::mask;
}

// A file that cannot be removed nor replaced for a while, even by a user who may change any file:
// a folder with something in it stands in its place, and the file waits beside it.
class FolderInPlace {
 public:
  explicit FolderInPlace(fs::path path) : path_(std::move(path)) {}

  void stand_in() {
    if (standing_) return;
    fs::rename(path_, aside());
    fs::create_directories(path_ / "inside");
    standing_ = true;
  }

  void put_back() {
    if (!standing_) return;
    fs::remove_all(path_);
    fs::rename(aside(), path_);
    standing_ = false;
  }

 private:
  fs::path aside() const { return path_.string() + ".aside"; }

  fs::path path_;
  bool standing_ = false;
};

class CredentialStoreTest : public ::testing::Test {
 protected:
  StoreSeams seams() { return {vault_, diagnostics_}; }
  fs::path data_dir() const { return dir_ / "data"; }
  fs::path agent_dir() const { return data_dir() / "tallowfen" / "agent"; }
  fs::path file() const { return agent_dir() / "agent-credentials.json"; }
  fs::path mark() const { return agent_dir() / "credentials-forgotten.json"; }

  void put_file(std::string_view bytes) {
    fs::create_directories(agent_dir());
    testing::write_bytes(file(), bytes);
  }

  // A case of a table starts afresh: no data folder, no lines, an empty vault that answers.
  void start_case() {
    fs::remove_all(data_dir());
    diagnostics_.str("");
    vault_.reset();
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

TEST_F(CredentialStoreTest, AReadableVaultRecordWinsOverAFileThatDoesNotParse) {
  vault_.secret = kVaultText;
  put_file("this would not parse");
  expect_loaded(kVaultRecord, CredentialLocation::kSecure);
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_THAT(lines()[0], StartsWith("Failed to parse credentials from file: "));
  EXPECT_TRUE(fs::exists(file()));  // not a record: nothing shows it is an older copy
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
      {"larger than a record can be", std::string(MAX_FALLBACK_FILE_BYTES + 1, ' '), false,
       "Failed to read fallback file: the file holds more than 1048576 bytes"},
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
    start_case();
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
    EXPECT_EQ(vault_.secret, kVaultText);  // the save leaves the older entry as it was
  }
}

// A pairing made while the vault was away went to the file; an older one may still be in the
// vault. The later `storedAt` wins, read as a time; the vault wins a tie or a time it cannot read.
// The losing copy goes once the vault can take it: the file's record moves into a vault that
// answers with an older record or with none, so no plaintext copy stays while the vault works.
TEST_F(CredentialStoreTest, TheNewerRecordWinsAndTheOlderCopyGoes) {
  auto at = [](const char* stored_at) {
    StoredCredentials record = kFileRecord;
    record.stored_at = stored_at;
    return record;
  };
  struct Case {
    const char* name;
    const char* vault_time;
    StoredCredentials file;
    std::optional<std::string> open_error, read_error, write_error;
    bool file_wins;
    std::optional<CredentialLocation> location;  // of the answer
    bool moved;                                  // the file's record is now the vault's
    const char* line;                            // the one line printed, or none
  };
  const auto secure = CredentialLocation::kSecure;
  const auto fallback = CredentialLocation::kFallback;
  const Case cases[] = {
      {"vault newer",
       "2025-03-01T00:00:00.000Z",
       at("2025-02-02T00:00:00.000Z"),
       {},
       {},
       {},
       false,
       secure,
       false,
       nullptr},
      {"file newer",
       "2025-01-01T00:00:00.000Z",
       at("2025-02-02T00:00:00.000Z"),
       {},
       {},
       {},
       true,
       secure,
       true,
       nullptr},
      {"file newer by time, older by text",
       "2025-02-02T09:00:00+10:00",
       at("2025-02-02T00:00:00.000Z"),
       {},
       {},
       {},
       true,
       secure,
       true,
       nullptr},
      {"tie in other words",
       "2025-02-02T01:00:00.000+01:00",
       at("2025-02-02T00:00:00Z"),
       {},
       {},
       {},
       false,
       secure,
       false,
       nullptr},
      {"vault time unreadable",
       "yesterday",
       at("2025-02-02T00:00:00.000Z"),
       {},
       {},
       {},
       false,
       secure,
       false,
       nullptr},
      {"file time unreadable",
       "2025-01-01T00:00:00.000Z",
       at("2025-02-30T00:00:00.000Z"),
       {},
       {},
       {},
       false,
       secure,
       false,
       nullptr},
      {"vault away",
       "2025-03-01T00:00:00.000Z",
       at("2025-02-02T00:00:00.000Z"),
       "no bus",
       {},
       {},
       true,
       fallback,
       false,
       "Failed to access keyring: no bus"},
      {"vault locked",
       "2025-03-01T00:00:00.000Z",
       at("2025-02-02T00:00:00.000Z"),
       {},
       "locked",
       {},
       true,
       fallback,
       false,
       "Failed to read from keyring: locked"},
      {"vault empty",
       nullptr,
       at("2025-02-02T00:00:00.000Z"),
       {},
       {},
       {},
       true,
       secure,
       true,
       nullptr},
      {"vault empty, refuses it",
       nullptr,
       at("2025-02-02T00:00:00.000Z"),
       {},
       {},
       "refused",
       true,
       fallback,
       false,
       "Failed to move credentials into keyring: refused"},
      {"file newer, vault refuses it",
       "2025-01-01T00:00:00.000Z",
       at("2025-02-02T00:00:00.000Z"),
       {},
       {},
       "refused",
       true,
       fallback,
       false,
       "Failed to move credentials into keyring: refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_case();
    std::optional<StoredCredentials> in_vault;
    if (c.vault_time) {
      in_vault = kVaultRecord;
      in_vault->stored_at = c.vault_time;
      vault_.secret = *write_compact(*in_vault);
    }
    vault_.open_error = c.open_error;
    vault_.read_error = c.read_error;
    vault_.write_error = c.write_error;
    put_file(*write_pretty(c.file));

    for (int load = 1; load <= 2; ++load) {  // the second load finds what the first one left
      SCOPED_TRACE(load);
      expect_loaded(c.file_wins ? c.file : *in_vault, *c.location);
    }
    const auto vault_holds = c.moved ? std::optional(c.file) : in_vault;
    EXPECT_EQ(vault_.secret,
              vault_holds ? std::optional(*write_compact(*vault_holds)) : std::nullopt);
    // The file stays only where it holds the winning record and the vault could not take it.
    EXPECT_EQ(fs::exists(file()), c.file_wins && !c.moved);
    std::vector<std::string> expected;
    if (c.line) expected = {c.line, c.line};
    EXPECT_EQ(lines(), expected);
  }
}

// A load, a save or a Forget waits while another call holds the store's folder, so that none of
// them reads what another is halfway through changing; then it does its work.
TEST_F(CredentialStoreTest, EveryCallWaitsWhileAnotherHoldsTheStoresFolder) {
  enum class Call { kLoad, kSave, kClear };
  for (Call call : {Call::kLoad, Call::kSave, Call::kClear}) {
    SCOPED_TRACE(static_cast<int>(call));
    start_case();
    vault_.secret = kVaultText;            // stored 2025-01-01
    put_file(*write_pretty(kFileRecord));  // stored 2025-02-02: it belongs in the vault
    std::future<void> done;
    {
      auto held = FolderLock::acquire(agent_dir());
      ASSERT_TRUE(held && held->holds());
      done = std::async(std::launch::async, [this, call] {
        switch (call) {
          case Call::kLoad:
            expect_loaded(kFileRecord, CredentialLocation::kSecure);
            break;
          case Call::kSave:
            EXPECT_TRUE(save_credentials(kVaultRecord, seams()));
            break;
          case Call::kClear:
            EXPECT_TRUE(clear_credentials(seams()));
            break;
        }
      });
      EXPECT_EQ(done.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
      EXPECT_EQ(vault_.secret, kVaultText);
      EXPECT_TRUE(fs::exists(file()));
    }
    done.get();
    EXPECT_FALSE(fs::exists(file()));
    const std::optional<std::string> in_vault[] = {*write_compact(kFileRecord), kVaultText,
                                                   std::nullopt};
    EXPECT_EQ(vault_.secret, in_vault[static_cast<int>(call)]);
  }
}

// Another call of the store starts on another thread while a load has read the vault and not yet
// answered (the vault double holds the read back for a moment, so that a store that let the other
// call in would have finished it by then). Whatever order they end up in, no load answers a
// record that a Forget covers or one older than another call put in the vault, and no save is
// lost.
TEST_F(CredentialStoreTest, CallsAtOnceNeverAnswerAForgottenOrOlderRecordNorLoseASave) {
  const StoredCredentials newer{"newer-key", std::nullopt, "org-n", std::nullopt,
                                "2025-04-04T00:00:00.000Z"};
  struct Outcome {
    std::optional<StoredCredentials> record;
    std::optional<CredentialLocation> location;
    bool operator==(const Outcome&) const = default;
  };
  struct Case {
    const char* name;
    bool marked;                  // an earlier Forget's mark stands over the vault's entry
    bool mark_stays;              // ... and is a folder: it can be neither read nor replaced
    bool file;                    // the fallback file holds kFileRecord, newer than the vault's
    bool inner_saves;             // the other call saves `newer`; else it loads
    Outcome outer, inner, after;  // the load's answer, the other call's, a later load's
  };
  const auto secure = CredentialLocation::kSecure;
  const Case cases[] = {
      {"a load finishes the Forget", true, false, false, false, {}, {}, {}},
      {"a load moves the newer file record into the vault",
       false,
       false,
       true,
       false,
       {kFileRecord, secure},
       {kFileRecord, secure},
       {kFileRecord, secure}},
      {"a pairing is saved", true, false, false, true, {}, {{}, secure}, {newer, secure}},
      // Such a mark covers any file and cannot be rewritten: the save fails, as its record
      // would not load.
      {"a pairing is saved, the mark cannot be read nor replaced",
       true,
       true,
       false,
       true,
       {},
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_case();
    vault_.secret = kVaultText;
    if (c.file) put_file(kFileText);
    if (c.marked) fs::create_directories(c.mark_stays ? mark() / "inside" : agent_dir());
    if (c.marked && !c.mark_stays) testing::write_bytes(mark(), kMarkText);

    std::ostringstream inner_diagnostics;
    const StoreSeams inner_seams{vault_, inner_diagnostics};
    std::future<Outcome> inner;
    vault_.after_read = [&] {
      inner = std::async(std::launch::async, [&]() -> Outcome {
        if (!c.inner_saves) {
          auto loaded = load_credentials(inner_seams);
          return {loaded.credentials, loaded.source};
        }
        auto saved = save_credentials(newer, inner_seams);
        return {{}, saved ? std::optional(*saved) : std::nullopt};
      });
      (void)inner.wait_for(std::chrono::milliseconds(300));
    };
    auto outer = load_credentials(seams());
    EXPECT_EQ((Outcome{outer.credentials, outer.source}), c.outer);
    ASSERT_TRUE(inner.valid());
    EXPECT_EQ(inner.get(), c.inner);
    auto after = load_credentials(seams());
    EXPECT_EQ((Outcome{after.credentials, after.source}), c.after);
  }
}

// The path the WARNING line quotes cannot break it into two.
TEST_F(CredentialStoreTest, AFallbackPathWithALineFeedStaysInItsLine) {
  testing::ScopedEnv data_home{"XDG_DATA_HOME", (dir_ / "da\nta").string()};
  vault_.open_error = "no bus";
  ASSERT_EQ(save_credentials(kFileRecord, seams()).value(), CredentialLocation::kFallback);
  EXPECT_THAT(lines(), ElementsAre(StartsWith("Keyring storage failed"),
                                   "WARNING: Credentials stored in plaintext fallback file at: " +
                                       (dir_ / "da\\nta").string() +
                                       "/tallowfen/agent/agent-credentials.json",
                                   StartsWith("For better security")));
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

// Nothing is printed. Forget fails, saying why, only while something may be left: an entry the
// vault answered about but kept, a file that stays, or a mark that could not be left, which the
// Forget leaves before it deletes anything: then it deletes nothing. Where the vault may still
// hold the entry or the file stays, the mark keeps them from loading again.
TEST_F(CredentialStoreTest, ClearFailsOnlyWhileSomethingMayBeLeft) {
  enum class Blocker { kNone, kFileIsAFolder, kLeftoverIsAFolder, kMarkIsAFolder };
  struct Case {
    const char* name;
    std::optional<std::string> open_error, remove_error;
    Blocker blocker;
    bool vault_entry_left, file_left, mark_left;
    std::string error;  // empty: success
  };
  const Case cases[] = {
      {"both removable", {}, {}, Blocker::kNone, false, false, false, ""},
      {"vault delete fails",
       {},
       "denied",
       Blocker::kNone,
       true,
       false,
       true,
       "Failed to delete credentials from keyring: denied"},
      {"no mark can be left",
       {},
       {},
       Blocker::kMarkIsAFolder,
       true,
       true,
       false,
       "Failed to leave a forget mark: Is a directory (os error 21)"},
      {"vault away", "no bus", {}, Blocker::kNone, true, false, true, ""},
      {"vault away, no mark can be left",
       "no bus",
       {},
       Blocker::kMarkIsAFolder,
       true,
       true,
       false,
       "Failed to delete credentials from keyring: no bus; failed to leave a forget mark: Is a "
       "directory (os error 21)"},
      {"file cannot be removed",
       {},
       {},
       Blocker::kFileIsAFolder,
       false,
       false,
       true,
       "Failed to remove fallback file: Is a directory (os error 21)"},
      {"leftover copy cannot be removed",
       {},
       {},
       Blocker::kLeftoverIsAFolder,
       false,
       false,
       true,
       "Failed to remove fallback file: Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_case();
    vault_.secret = kVaultText;
    vault_.open_error = c.open_error;
    vault_.remove_error = c.remove_error;
    put_file(kFileText);
    const fs::path blocked = c.blocker == Blocker::kFileIsAFolder ? file()
                             : c.blocker == Blocker::kLeftoverIsAFolder
                                 ? agent_dir() / ".agent-credentials.json.tmp-0123456789abcdef"
                                 : mark();
    if (c.blocker == Blocker::kFileIsAFolder) fs::remove(file());
    if (c.blocker != Blocker::kNone) fs::create_directories(blocked / "inside");

    auto cleared = clear_credentials(seams());
    EXPECT_EQ(cleared ? "" : cleared.error(), c.error);
    EXPECT_EQ(vault_.secret.has_value(), c.vault_entry_left);
    EXPECT_EQ(fs::is_regular_file(file()), c.file_left);
    EXPECT_EQ(fs::is_regular_file(mark()), c.mark_left);
    EXPECT_THAT(lines(), IsEmpty());
  }
}

// The vault is away at Forget: the mark stands in for its entry, which must never load again.
TEST_F(CredentialStoreTest, AForgetWhileTheVaultIsAwayHoldsWhenItReturns) {
  vault_.secret = kVaultText;
  put_file(kFileText);
  vault_.open_error = "no bus";
  ASSERT_TRUE(clear_credentials(seams()));
  ASSERT_TRUE(fs::exists(mark()));
  EXPECT_EQ(mode_of(mark()), fs::perms::owner_read | fs::perms::owner_write);
  std::ifstream in(mark(), std::ios::binary);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  // The file it covers is named by a digest of its bytes, which holds nothing of the key.
  EXPECT_THAT(text, ::testing::MatchesRegex(
                        R"(\{
  "forgottenAt": "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z",
  "fallbackSha256": "[0-9a-f]{64}"
\})"));
  EXPECT_THAT(text, HasSubstr(sha256_hex(kFileText)));
  EXPECT_THAT(text, Not(HasSubstr("key")));

  EXPECT_FALSE(load_credentials(seams()).credentials);  // still away
  vault_.open_error.reset();
  vault_.read_error = "locked";  // back, but locked: its entry can be neither read nor deleted
  EXPECT_FALSE(load_credentials(seams()).credentials);
  EXPECT_TRUE(vault_.secret);
  EXPECT_TRUE(fs::exists(mark()));
  vault_.read_error.reset();  // unlocked: the entry goes, and with it the mark
  EXPECT_FALSE(load_credentials(seams()).credentials);
  EXPECT_FALSE(vault_.secret);
  EXPECT_FALSE(fs::exists(mark()));
  EXPECT_THAT(lines(), ElementsAre("Failed to access keyring: no bus",
                                   "Failed to read from keyring: locked"));
  ASSERT_TRUE(save_credentials(kVaultRecord, seams()));
  expect_loaded(kVaultRecord, CredentialLocation::kSecure);
}

// A pairing after the Forget that can only go to the file leaves the mark: the vault may still
// hold the forgotten entry. Once the vault returns, the newer record replaces that entry.
TEST_F(CredentialStoreTest, APairingAfterAForgetReplacesTheOldEntryOnceTheVaultReturns) {
  vault_.secret = kVaultText;
  vault_.open_error = "no bus";
  ASSERT_TRUE(clear_credentials(seams()));
  StoredCredentials newer = kFileRecord;
  newer.stored_at = utc_time_text(now_millis() + 1000);  // the approval comes after the Forget
  ASSERT_EQ(save_credentials(newer, seams()).value(), CredentialLocation::kFallback);
  EXPECT_TRUE(fs::exists(mark()));
  vault_.open_error.reset();
  expect_loaded(newer, CredentialLocation::kSecure);
  EXPECT_EQ(vault_.secret, *write_compact(newer));
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_FALSE(fs::exists(mark()));
}

// Forget with the vault away, a pairing into the file, then a Forget that the vault refuses (a
// locked keyring): that Forget fails, but neither record may load once the vault gives way.
TEST_F(CredentialStoreTest, AForgetTheVaultRefusesStillKeepsTheOldEntryFromLoading) {
  vault_.secret = kVaultText;
  vault_.open_error = "no bus";
  ASSERT_TRUE(clear_credentials(seams()));
  vault_.open_error.reset();
  vault_.write_error = vault_.read_error = vault_.remove_error = "locked";
  StoredCredentials newer = kFileRecord;
  newer.stored_at = "2099-01-01T00:00:00.000Z";
  ASSERT_EQ(save_credentials(newer, seams()).value(), CredentialLocation::kFallback);
  auto cleared = clear_credentials(seams());
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error(), "Failed to delete credentials from keyring: locked");
  EXPECT_FALSE(fs::exists(file()));

  vault_.write_error = vault_.read_error = vault_.remove_error = std::nullopt;
  EXPECT_FALSE(load_credentials(seams()).credentials);
  EXPECT_FALSE(vault_.secret);
  EXPECT_FALSE(fs::exists(mark()));
}

// While a Forget's mark stands, the vault's copy is the one that Forget covered, however new its
// time looks, and so is a fallback file whose bytes the mark names; any other file was saved after
// it, however old its time looks. A covered file goes at once, the vault's copy once the vault
// answers, then the mark, and a file that counts moves in; until then only such a file loads. A
// mark that cannot be read covers the vault's copy and any file: nothing loads, and the file, which
// may be a pairing saved after the Forget, stays with the mark.
TEST_F(CredentialStoreTest, ALoadHonoursTheForgetMark) {
  enum class Mark {
    kVaultOnly,  // as every version writes it when no file was there
    kOtherFile,  // it names a file that is gone: this one was saved after it
    kThisFile,   // it names this very file: the forgotten one
    kFolder,     // it cannot be read
    kNotAMark,   // it does not parse
  };
  struct Case {
    const char* name;
    Mark mark;
    bool file;  // a fallback file holds kFileRecord (stored 2025-02-02)
    std::optional<std::string> open_error, read_error, remove_error;
    std::optional<CredentialLocation> source;  // of the answer, the file's record; none: nothing
    bool vault_cleared, file_left, mark_left;
    std::vector<std::string> lines;
  };
  const auto secure = CredentialLocation::kSecure;
  const auto fallback = CredentialLocation::kFallback;
  const Case cases[] = {
      {"vault answers", Mark::kOtherFile, true, {}, {}, {}, secure, true, false, false, {}},
      {"vault answers, mark of an earlier version",
       Mark::kVaultOnly,
       true,
       {},
       {},
       {},
       secure,
       true,
       false,
       false,
       {}},
      {"vault answers, nothing paired since",
       Mark::kVaultOnly,
       false,
       {},
       {},
       {},
       {},
       true,
       false,
       false,
       {}},
      {"vault away",
       Mark::kOtherFile,
       true,
       "no bus",
       {},
       {},
       fallback,
       false,
       true,
       true,
       {"Failed to access keyring: no bus"}},
      {"vault locked",
       Mark::kOtherFile,
       true,
       {},
       "locked",
       {},
       fallback,
       false,
       true,
       true,
       {"Failed to read from keyring: locked"}},
      {"vault refuses the delete",
       Mark::kOtherFile,
       true,
       {},
       {},
       "denied",
       fallback,
       false,
       true,
       true,
       {"Failed to delete credentials from keyring: denied"}},
      {"the file is the forgotten one",
       Mark::kThisFile,
       true,
       {},
       {},
       {},
       {},
       true,
       false,
       false,
       {}},
      {"the file is the forgotten one, vault away",
       Mark::kThisFile,
       true,
       "no bus",
       {},
       {},
       {},
       false,
       false,
       true,
       {"Failed to access keyring: no bus"}},
      {"mark cannot be read",
       Mark::kFolder,
       true,
       {},
       {},
       {},
       {},
       true,
       true,
       true,
       {"Failed to read forget mark: Is a directory (os error 21)"}},
      {"mark cannot be read nor removed, no file",
       Mark::kFolder,
       false,
       {},
       {},
       {},
       {},
       true,
       false,
       true,
       {"Failed to read forget mark: Is a directory (os error 21)",
        "Failed to remove forget mark: Is a directory (os error 21)"}},
      {"mark is not one",
       Mark::kNotAMark,
       true,
       {},
       {},
       {},
       {},
       true,
       true,
       true,
       {"Failed to read forget mark: invalid type: integer, expected a string at line 1 column "
        "18"}},
  };
  StoredCredentials forgotten = kVaultRecord;
  forgotten.stored_at = "2099-01-01T00:00:00.000Z";  // paired while the clock ran far ahead
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_case();
    vault_.secret = *write_compact(forgotten);
    vault_.open_error = c.open_error;
    vault_.read_error = c.read_error;
    vault_.remove_error = c.remove_error;
    fs::create_directories(agent_dir());
    if (c.file) put_file(kFileText);
    switch (c.mark) {
      case Mark::kVaultOnly:
        testing::write_bytes(mark(), kMarkText);
        break;
      case Mark::kOtherFile:
        testing::write_bytes(mark(), mark_covering(*write_pretty(kVaultRecord)));
        break;
      case Mark::kThisFile:
        testing::write_bytes(mark(), mark_covering(kFileText));
        break;
      case Mark::kFolder:
        fs::create_directories(mark() / "inside");
        break;
      case Mark::kNotAMark:
        testing::write_bytes(mark(), R"({"forgottenAt": 7})");
        break;
    }

    auto loaded = load_credentials(seams());
    EXPECT_EQ(loaded.credentials, c.source ? std::optional(kFileRecord) : std::nullopt);
    EXPECT_EQ(loaded.source, c.source);
    // A cleared vault holds the file's record once it moved in.
    const auto vault_after =
        c.vault_cleared
            ? (c.source == secure ? std::optional(*write_compact(kFileRecord)) : std::nullopt)
            : std::optional(*write_compact(forgotten));
    EXPECT_EQ(vault_.secret, vault_after);
    EXPECT_EQ(fs::exists(file()), c.file_left);
    EXPECT_EQ(fs::exists(mark()), c.mark_left);
    EXPECT_EQ(lines(), c.lines);
  }
}

// A Forget while the vault is away leaves its mark; what the records' clocks said does not matter.
// The pairing it covers never loads again, not even one stored with a clock that ran ahead, and a
// pairing saved after it always does, even one stored with a clock set back since.
TEST_F(CredentialStoreTest, AForgetHoldsWhateverTheClocksSaid) {
  using std::chrono::days;
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    milliseconds forgotten;              // the forgotten pairing's time, after the Forget's
    std::optional<milliseconds> paired;  // a pairing saved after the Forget, at this time
  };
  const Case cases[] = {
      {"paired with the clock a day ahead", days(1), std::nullopt},
      {"then paired again with the clock set back", days(1), -days(1)},
      {"both at the Forget's own time", milliseconds(0), milliseconds(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_case();
    vault_.open_error = "no bus";
    ASSERT_TRUE(clear_credentials(seams()));
    std::ifstream in(mark(), std::ios::binary);
    const std::string mark_text(std::istreambuf_iterator<char>(in), {});
    const auto time_text = mark_text.substr(mark_text.find(": \"") + 3, 24);
    const auto forgotten_at = parse_stored_time(time_text);
    ASSERT_TRUE(forgotten_at) << mark_text;
    const std::int64_t mark_ms = forgotten_at->seconds * 1000 + forgotten_at->nanos / 1000000;
    auto at = [&](StoredCredentials record, milliseconds offset) {
      record.stored_at = utc_time_text(mark_ms + offset.count());
      return record;
    };
    vault_.secret = *write_compact(at(kVaultRecord, c.forgotten));  // the vault, away, holds it
    std::optional<StoredCredentials> paired;
    if (c.paired) {
      paired = at(kFileRecord, *c.paired);
      ASSERT_EQ(save_credentials(*paired, seams()).value(), CredentialLocation::kFallback);
    }
    vault_.open_error.reset();

    for (int load = 1; load <= 2; ++load) {
      SCOPED_TRACE(load);
      auto loaded = load_credentials(seams());
      EXPECT_EQ(loaded.credentials, paired);
    }
    EXPECT_EQ(vault_.secret, paired ? std::optional(*write_compact(*paired)) : std::nullopt);
    EXPECT_FALSE(fs::exists(mark()));
    EXPECT_FALSE(fs::exists(file()));
  }
}

// A save into the vault counts only once an earlier Forget's mark is gone; one that cannot
// remove the mark is a vault failure, and the record goes to the file, which counts over the mark.
TEST_F(CredentialStoreTest, ASaveThatCannotRemoveTheMarkFallsBackToTheFile) {
  vault_.secret = kVaultText;  // the entry the Forget could not delete
  fs::create_directories(agent_dir());
  testing::write_bytes(mark(), kMarkText);
  FolderInPlace blocked(mark());
  StoreSeams blocking = seams();
  // From the write into the vault, the save's first step, until the file is written.
  blocking.after_change = [&] {
    if (fs::exists(file())) {
      blocked.put_back();
    } else {
      blocked.stand_in();
    }
  };
  auto saved = save_credentials(kFileRecord, blocking);
  ASSERT_EQ(saved.value(), CredentialLocation::kFallback);
  EXPECT_THAT(
      lines(),
      ElementsAre("Keyring storage failed, falling back to file: Failed to remove forget "
                  "mark: Is a directory (os error 21)",
                  "WARNING: Credentials stored in plaintext fallback file at: " + file().string(),
                  "For better security, ensure the OS keyring service is available."));
  diagnostics_.str("");
  vault_.open_error = "no bus";
  expect_loaded(kFileRecord, CredentialLocation::kFallback);
  vault_.open_error.reset();  // the vault's copy goes, then the mark, and the record moves in
  expect_loaded(kFileRecord, CredentialLocation::kSecure);
  EXPECT_EQ(vault_.secret, *write_compact(kFileRecord));
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_FALSE(fs::exists(mark()));
}

// A Forget that cannot remove the fallback file fails, saying why, and the file's record never
// loads again, the vault away or not: the user asked to forget it. The mark stands over the file
// until a later load can remove it.
TEST_F(CredentialStoreTest, AForgetThatCannotRemoveTheFileFailsAndItsRecordNeverLoadsAgain) {
  for (bool away : {true, false}) {
    SCOPED_TRACE(away ? "vault away" : "vault answers");
    start_case();
    vault_.secret = kVaultText;
    if (away) vault_.open_error = "no bus";
    put_file(kFileText);
    FolderInPlace blocked(file());
    StoreSeams blocking = seams();
    blocking.after_change = [&] { blocked.stand_in(); };  // from the mark, its first step, on
    auto cleared = clear_credentials(blocking);
    blocked.put_back();
    ASSERT_FALSE(cleared);
    EXPECT_EQ(cleared.error(), "Failed to remove fallback file: Is a directory (os error 21)");
    EXPECT_TRUE(fs::exists(mark()));

    EXPECT_FALSE(load_credentials(seams()).credentials);
    vault_.open_error.reset();
    EXPECT_FALSE(load_credentials(seams()).credentials);
    EXPECT_FALSE(vault_.secret);
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_FALSE(fs::exists(mark()));
  }
}

// The vault double for calls cut short by a killed process: its one secret is kept in a file, so
// that what a child process did to it outlives the child. Away, it cannot be opened.
class VaultOnDisk final : public Vault {
 public:
  explicit VaultOnDisk(fs::path file) : file_(std::move(file)) {}

  bool away = false;

  std::optional<std::string> secret() const {
    if (!fs::exists(file_)) return std::nullopt;
    std::ifstream in(file_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  void put(const std::optional<std::string>& secret) {
    fs::remove(file_);
    if (secret) testing::write_bytes(file_, *secret);
  }

  Result<std::unique_ptr<VaultEntry>> open(std::string_view, std::string_view) override {
    if (away) return fail("no bus");
    return std::unique_ptr<VaultEntry>(std::make_unique<Entry>(*this));
  }

 private:
  class Entry final : public VaultEntry {
   public:
    explicit Entry(VaultOnDisk& vault) : vault_(vault) {}
    Result<std::optional<std::string>> read() override { return vault_.secret(); }
    Result<void> write(std::string_view secret) override {
      vault_.put(std::string(secret));
      return {};
    }
    Result<VaultDeletion> remove() override {
      return fs::remove(vault_.file_) ? VaultDeletion::kDeleted : VaultDeletion::kNoEntry;
    }

   private:
    VaultOnDisk& vault_;
  };

  fs::path file_;
};

// One call of the store; false when it fails.
using StoreCall = std::function<bool(const StoreSeams&)>;

// Runs `call` in a child process that is killed right after the store's `cut`-th step that may
// change the vault or a file. True when the call ran to its end, which must be a success.
bool ran_uncut(const StoreCall& call, Vault& vault, int cut) {
  const pid_t child = ::fork();
  if (child == 0) {
    std::ostringstream diagnostics;
    int steps = 0;
    const bool done = call(StoreSeams{vault, diagnostics, [&] {
                                        if (++steps == cut) std::raise(SIGKILL);
                                      }});
    ::_exit(done ? 0 : 1);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  EXPECT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
  return !killed;
}

// Each call is cut short after each of its steps in turn (killed; a crash or a power cut leaves
// the same), until it runs to its end; then come two loads, the first with the vault as the call
// had it, the second with the vault answering. No cut brings back a record that a Forget covered,
// and after the finished call the record it stands for loads: nothing after a Forget, the saved
// record after a save, the record a load found. The forgotten records were stored while the clock
// ran far ahead, and the pairing after the Forget once it was set back: no time tells them apart.
TEST_F(CredentialStoreTest, ACallCutShortAtAnyStepNeverBringsBackAForgottenRecord) {
  StoredCredentials in_vault = kVaultRecord, in_file = kFileRecord, paired = kFileRecord;
  in_vault.stored_at = "2099-01-01T00:00:00.000Z";
  in_file.stored_at = "2099-02-02T00:00:00.000Z";
  paired.api_key = "paired-after-the-forget";
  paired.stored_at = "2020-01-01T00:00:00.000Z";
  enum class Before {
    kPaired,           // the vault holds `in_vault`, the fallback file `in_file`
    kFileOnly,         // only the file holds `in_file`
    kForgetCut,        // kPaired, then a Forget with the vault away killed right after its mark
    kForgetCutPaired,  // kForgetCut, then `paired` saved into the file with the vault away
    kUnreadableMark,   // kPaired under a mark that does not parse
  };
  const StoreCall forget = [](const StoreSeams& seams) { return clear_credentials(seams).ok(); };
  const StoreCall load = [](const StoreSeams& seams) {
    (void)load_credentials(seams);
    return true;
  };
  auto save = [](const StoredCredentials& record) -> StoreCall {
    return [record](const StoreSeams& seams) { return save_credentials(record, seams).ok(); };
  };
  struct Row {
    const char* name;
    Before before;
    StoreCall call;
    bool away;                                // the vault, during the call
    std::optional<StoredCredentials> record;  // what loads after the finished call
    bool cut_may_lose;  // a cut may leave nothing that loads instead: the save had not returned
  };
  const Row rows[] = {
      {"Forget, vault away", Before::kPaired, forget, true, {}, false},
      {"Forget, vault away, only a file", Before::kFileOnly, forget, true, {}, false},
      {"Forget", Before::kPaired, forget, false, {}, false},
      {"Forget, only a file", Before::kFileOnly, forget, false, {}, false},
      {"Forget again, a pairing saved since", Before::kForgetCutPaired, forget, false, {}, false},
      {"save into the vault under the mark", Before::kForgetCut, save(paired), false, paired, true},
      {"save into the file under the mark", Before::kForgetCut, save(paired), true, paired, true},
      {"the forgotten file's record saved again under the mark", Before::kForgetCut, save(in_file),
       true, in_file, true},
      {"save into the vault under a mark that cannot be read", Before::kUnreadableMark,
       save(paired), false, paired, true},
      {"save into the file under a mark that cannot be read", Before::kUnreadableMark, save(paired),
       true, paired, true},
      {"load under the mark", Before::kForgetCut, load, false, {}, false},
      {"load under the mark, vault away", Before::kForgetCut, load, true, {}, false},
      {"load under the mark, a pairing saved since", Before::kForgetCutPaired, load, false, paired,
       false},
  };
  VaultOnDisk vault(dir_ / "vault-secret");
  const StoreSeams plain{vault, diagnostics_};
  auto set_up = [&](Before before) {
    fs::remove_all(data_dir());
    vault.away = false;
    vault.put(before == Before::kFileOnly ? std::nullopt : std::optional(*write_compact(in_vault)));
    put_file(*write_pretty(in_file));
    if (before == Before::kUnreadableMark) testing::write_bytes(mark(), "not a mark");
    if (before == Before::kForgetCut || before == Before::kForgetCutPaired) {
      vault.away = true;
      ASSERT_FALSE(ran_uncut(forget, vault, 1));
      ASSERT_TRUE(fs::exists(mark()));
    }
    if (before == Before::kForgetCutPaired) {
      ASSERT_EQ(save_credentials(paired, plain).value(), CredentialLocation::kFallback);
    }
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (int cut = 1;; ++cut) {
      SCOPED_TRACE("killed after step " + std::to_string(cut));
      set_up(row.before);
      if (HasFatalFailure()) return;
      vault.away = row.away;
      const bool uncut = ran_uncut(row.call, vault, cut);
      // A save cut short before it returned may leave nothing that loads, and only that instead.
      auto expect_loads = [&](const std::optional<StoredCredentials>& loaded) {
        if (loaded || uncut || !row.cut_may_lose) {
          EXPECT_EQ(loaded, row.record);
        }
      };
      expect_loads(load_credentials(plain).credentials);
      vault.away = false;
      const std::optional<StoredCredentials> loaded = load_credentials(plain).credentials;
      expect_loads(loaded);
      // The second load left the store tidy, holding just what it answered, unless a mark that
      // cannot be read kept a file it may not remove.
      if (uncut || row.before != Before::kUnreadableMark) {
        EXPECT_EQ(vault.secret(), loaded ? std::optional(*write_compact(*loaded)) : std::nullopt);
        EXPECT_FALSE(fs::exists(file()));
        EXPECT_FALSE(fs::exists(mark()));
      }
      if (uncut) break;
    }
  }
}

TEST_F(CredentialStoreTest, ClearAndEverySaveRemoveATemporaryCopyThatACutShortSaveLeft) {
  const std::string leftover = ".agent-credentials.json.tmp-0123456789abcdef";
  enum class Call { kClear, kVaultSave, kFallbackSave };
  for (Call call : {Call::kClear, Call::kVaultSave, Call::kFallbackSave}) {
    SCOPED_TRACE(static_cast<int>(call));
    start_case();
    put_file(kFileText);
    if (call == Call::kClear) fs::remove(file());  // died before its first rename: only the copy
    testing::write_bytes(agent_dir() / leftover, kFileText);
    if (call == Call::kClear) {
      ASSERT_TRUE(clear_credentials(seams()));
    } else {
      if (call == Call::kFallbackSave) vault_.write_error = "refused";
      ASSERT_TRUE(save_credentials(kVaultRecord, seams()));
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(agent_dir())) {
      left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, call == Call::kFallbackSave ? std::vector<std::string>{"agent-credentials.json"}
                                                : std::vector<std::string>{});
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

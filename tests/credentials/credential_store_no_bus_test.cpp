// The credential store when no Secret Service can be reached: the session bus address names a
// socket that does not exist, or (under with-secret-service.sh --no-service) a bus on which nobody
// owns the service's name. The real vault fails at once and the owner-only file serves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "credentials/credential_store.h"
#include "support/secret_tool.h"
#include "support/temp_dir.h"

namespace tallowfen {
namespace {

namespace fs = std::filesystem;
using ::testing::SizeIs;
using ::testing::StartsWith;

const StoredCredentials kFirst{"tf_test_first", "https://server.test", "org-1", "One",
                               "2025-01-01T00:00:00.000Z"};
const StoredCredentials kSecond{"tf_test_second", std::nullopt, "org-2", std::nullopt,
                                "2025-01-02T00:00:00.000Z"};

fs::perms mode_of(const fs::path& path) {
  return fs::status(path).permissions() & fs::perms::mask;
}

class CredentialStoreWithoutBusTest : public ::testing::Test {
 protected:
  StoreSeams seams() { return {*vault_, diagnostics_}; }
  fs::path data_dir() const { return dir_ / "data"; }
  fs::path file() const { return data_dir() / "tallowfen" / "agent" / "agent-credentials.json"; }

  std::vector<std::string> take_lines() {
    std::vector<std::string> lines;
    std::istringstream in(diagnostics_.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    diagnostics_.str("");
    return lines;
  }

  testing::TempDir dir_;
  testing::ScopedEnv data_home_{"XDG_DATA_HOME", (dir_ / "data").string()};
  // Set before GLib's first look at the session bus; the user's session is never reached.
  testing::ScopedEnv bus_{"DBUS_SESSION_BUS_ADDRESS",
                          testing::bus_without_secret_service(dir_.path())};
  testing::ScopedEnv display_{"DISPLAY", std::nullopt};
  std::unique_ptr<Vault> vault_ = system_vault();
  std::ostringstream diagnostics_;
};

TEST_F(CredentialStoreWithoutBusTest, SavesFallBackToTheFileAndLoadReadsItBack) {
  for (const StoredCredentials& record : {kFirst, kSecond}) {
    auto saved = save_credentials(record, seams());
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, CredentialLocation::kFallback);
    auto lines = take_lines();
    ASSERT_THAT(lines, SizeIs(3));
    EXPECT_THAT(lines[0], StartsWith("Keyring storage failed, falling back to file: Failed to "
                                     "access keyring: cannot connect to the Secret Service: "));
    EXPECT_EQ(lines[1],
              "WARNING: Credentials stored in plaintext fallback file at: " + file().string());
    EXPECT_EQ(lines[2], "For better security, ensure the OS keyring service is available.");

    std::ifstream in(file(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), *write_pretty(record));
    EXPECT_EQ(mode_of(file()), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(mode_of(file().parent_path()), fs::perms::owner_all);
    EXPECT_EQ(mode_of(data_dir() / "tallowfen"), fs::perms::owner_all);
  }

  auto loaded = load_credentials(seams());
  EXPECT_EQ(loaded.credentials, kSecond);
  EXPECT_EQ(loaded.source, CredentialLocation::kFallback);
  auto lines = take_lines();
  ASSERT_THAT(lines, SizeIs(1));
  EXPECT_THAT(lines[0],
              StartsWith("Failed to access keyring: cannot connect to the Secret Service: "));
}

// A machine without a vault: nothing can be left in one, so Forget succeeds.
TEST_F(CredentialStoreWithoutBusTest, ClearStillRemovesTheFileSilently) {
  ASSERT_TRUE(save_credentials(kFirst, seams()));
  take_lines();
  auto cleared = clear_credentials(seams());
  EXPECT_TRUE(cleared) << cleared.error();
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(diagnostics_.str(), "");
  EXPECT_FALSE(load_credentials(seams()).credentials);
}

}  // namespace
}  // namespace tallowfen

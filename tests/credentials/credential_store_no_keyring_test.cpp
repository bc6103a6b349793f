// The credential store on a Secret Service that has no default keyring (run inside
// `with-secret-service.sh --no-default-keyring`): nothing can be stored there, and no collection
// holds the entry, so Forget has nothing to fail on.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "credentials/credential_store.h"
#include "support/secret_tool.h"
#include "support/temp_dir.h"

namespace tallowfen {
namespace {

namespace fs = std::filesystem;

TEST(CredentialStoreWithoutKeyring, ForgetSucceedsAndNothingLoadsAfterIt) {
  ASSERT_TRUE(testing::in_private_secret_service())
      << "run through tests/support/with-secret-service.sh --no-default-keyring";
  testing::TempDir dir;
  testing::ScopedEnv data_home{"XDG_DATA_HOME", (dir / "data").string()};
  auto vault = system_vault();
  std::ostringstream diagnostics;
  const StoreSeams seams{*vault, diagnostics};
  const StoredCredentials record{"tf_test_key", std::nullopt, "org-1", std::nullopt,
                                 "2025-01-01T00:00:00.000Z"};
  ASSERT_EQ(save_credentials(record, seams).value(), CredentialLocation::kFallback);

  auto cleared = clear_credentials(seams);
  EXPECT_TRUE(cleared) << cleared.error();
  EXPECT_FALSE(fs::exists(*fallback_path()));
  EXPECT_FALSE(load_credentials(seams).credentials);
}

}  // namespace
}  // namespace tallowfen

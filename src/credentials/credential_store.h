// Where the pairing record lives: one vault entry, or, when the vault cannot be used, an
// owner-only fallback file in the program's data folder. Load, save and clear work afresh each
// time.
#pragma once

#include <filesystem>
#include <ostream>
#include <string_view>

#include "common/result.h"
#include "credentials/stored_credentials.h"
#include "platform/vault.h"

namespace tallowfen {

inline constexpr std::string_view KEYRING_SERVICE = "tallowfen-agent";
inline constexpr std::string_view KEYRING_USER = "device-credentials";
// What every command that needs the pairing answers when nothing is stored.
inline constexpr std::string_view NO_CREDENTIALS_ERROR =
    "No credentials stored. Please connect first.";
inline constexpr std::string_view FALLBACK_FILE_NAME = "agent-credentials.json";

// What the store reaches besides the file system: the vault, and the stream that takes its
// diagnostic lines. The overloads without it use the desktop's vault and standard error.
struct StoreSeams {
  Vault& vault;
  std::ostream& diagnostics;
};

// agent_data_dir()/agent-credentials.json; creates nothing.
Result<std::filesystem::path> fallback_path();

// Vault first, then the fallback file; every problem is printed and leads on, so it never fails.
LoadCredentialsResult load_credentials();
LoadCredentialsResult load_credentials(const StoreSeams& seams);

// Into the vault (removing an older fallback file), else into the fallback file.
Result<CredentialLocation> save_credentials(const StoredCredentials& credentials);
Result<CredentialLocation> save_credentials(const StoredCredentials& credentials,
                                            const StoreSeams& seams);

// Deletes the vault entry and removes the fallback file; prints nothing. Fails when a vault
// answers but its entry may still be there (a refused delete, a locked keyring), since the key
// would come back; a vault that cannot be reached at all holds nothing and is no failure.
Result<void> clear_credentials();
Result<void> clear_credentials(const StoreSeams& seams);

// Removes the fallback file when it exists, and any temporary copy a cut-short save left.
Result<void> remove_fallback_file();

}  // namespace tallowfen

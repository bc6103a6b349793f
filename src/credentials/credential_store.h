// Where the pairing record lives: one vault entry, or, when the vault cannot be used, an
// owner-only fallback file in the program's data folder. Load, save and clear work afresh each
// time; a load also tidies up after saves and Forgets made while the vault was away.
#pragma once

#include <cstdint>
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
// A credentials record is a few hundred bytes; a larger fallback file is refused unread.
inline constexpr std::uint64_t MAX_FALLBACK_FILE_BYTES = 1024 * 1024;

// What the store reaches besides the file system: the vault, and the stream that takes its
// diagnostic lines. The overloads without it use the desktop's vault and standard error.
struct StoreSeams {
  Vault& vault;
  std::ostream& diagnostics;
};

// agent_data_dir()/agent-credentials.json; creates nothing.
Result<std::filesystem::path> fallback_path();

// The vault's record or the fallback file's, whichever was stored later (the vault's on a tie
// or when a time cannot be read), leaving out any stored before an unfinished Forget. Then,
// unless a save, a Forget or another load is at work on the store, the losing copy goes: a newer
// file record moves into the vault, a stale file or vault entry is deleted, and the Forget's mark
// once nothing older than it is left. Every problem is printed and leads on: it never fails.
LoadCredentialsResult load_credentials();
LoadCredentialsResult load_credentials(const StoreSeams& seams);

// Into the vault (removing an older fallback file and the mark of an earlier Forget), else into
// the fallback file; either way leftover temporary copies of the file go.
Result<CredentialLocation> save_credentials(const StoredCredentials& credentials);
Result<CredentialLocation> save_credentials(const StoredCredentials& credentials,
                                            const StoreSeams& seams);

// Deletes the vault entry and removes the fallback file. Where the vault may still hold the entry
// (it is away, or it answered and kept it), a forget mark stands in for the deletion, so that
// nothing stored before it loads again. Fails, saying why, while something may be left: an
// entry the vault kept (a refused delete, a locked keyring), a fallback file that stays, an
// entry behind a mark that could not be left. Prints nothing.
Result<void> clear_credentials();
Result<void> clear_credentials(const StoreSeams& seams);

// Removes the fallback file when it exists, and any temporary copy a cut-short save left.
Result<void> remove_fallback_file();

}  // namespace tallowfen

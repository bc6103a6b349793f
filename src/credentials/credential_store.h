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

// The vault's record or the fallback file's. While the mark of a Forget that could not clear the
// vault stands, only the file's counts (the Forget removed the file; saves into the vault remove
// the mark); else the later-stored of the two wins (the vault's on a tie or a time that cannot be
// read). Then the store is tidied: the mark's Forget is finished once the vault answers, a record
// in the file moves into a vault that answers without one or with an older one, and a losing file
// goes. Loads, saves and Forgets take turns on the store's folder. Every problem is printed and
// leads on: it never fails.
LoadCredentialsResult load_credentials();
LoadCredentialsResult load_credentials(const StoreSeams& seams);

// Into the vault, which counts only once the mark of an earlier Forget is gone (then an older
// fallback file goes too), else into the fallback file; either way leftover temporary copies of
// the file go.
Result<CredentialLocation> save_credentials(const StoredCredentials& credentials);
Result<CredentialLocation> save_credentials(const StoredCredentials& credentials,
                                            const StoreSeams& seams);

// Deletes the vault entry from every collection and removes the fallback file. Where the vault
// may still hold the entry (it is away, or it answered and kept it), a forget mark stands in for
// the deletion, so that the entry never loads again. Fails, saying why, while something may be
// left: an entry the vault kept (a refused delete, a locked keyring that holds it), a fallback
// file that stays, an entry behind a mark that could not be left. Prints nothing.
Result<void> clear_credentials();
Result<void> clear_credentials(const StoreSeams& seams);

// Removes the fallback file when it exists, and any temporary copy a cut-short save left.
Result<void> remove_fallback_file();

}  // namespace tallowfen

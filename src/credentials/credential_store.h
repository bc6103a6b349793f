// Where the pairing record lives: one vault entry, or, when the vault cannot be used, an
// owner-only fallback file in the program's data folder. Load, save and clear work afresh each
// time; a load also tidies up after saves made while the vault was away and finishes Forgets
// that were cut short or could not reach the vault.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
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
  // Called after each step that may have changed the vault or a file; tests stop a call there.
  std::function<void()> after_change = nullptr;
};

// agent_data_dir()/agent-credentials.json; creates nothing.
Result<std::filesystem::path> fallback_path();

// The vault's record or the fallback file's. While a Forget's mark stands, the vault's copy is the
// forgotten one and so is a file whose bytes the mark names, whatever the clocks said; only another
// file counts (saved after the Forget). A mark that cannot be read covers any file, but leaves it
// in place: it may be a pairing saved after the Forget. With no mark, the later-stored of the two
// wins (the vault's on a tie or a time that cannot be read). Then the store is tidied: the mark's
// Forget is finished as far as it can be (a covered file goes, then the vault's copy once the vault
// answers, then the mark), a record in the file moves into a vault that answers without one or with
// an older one, and a losing file goes. Loads, saves and Forgets take turns on the store's folder.
// Every problem is printed and leads on: it never fails.
LoadCredentialsResult load_credentials();
LoadCredentialsResult load_credentials(const StoreSeams& seams);

// Into the vault; while the mark of an earlier Forget stands, the record counts only once the
// fallback file and then the mark are gone, and a save that cannot remove either goes to the file
// instead. Else into the fallback file, which counts over the mark unless the mark names its very
// bytes (the forgotten record, saved again) or cannot be read: then the mark is rewritten to cover
// the vault's copy alone, and a save that cannot do that fails. Either way leftover temporary
// copies of the file go.
Result<CredentialLocation> save_credentials(const StoredCredentials& credentials);
Result<CredentialLocation> save_credentials(const StoredCredentials& credentials,
                                            const StoreSeams& seams);

// Deletes the vault entry from every collection and removes the fallback file. A forget mark that
// covers both is left before anything is deleted and removed last, so a Forget cut short at any
// step never brings back what it covered; where the vault may still hold the entry (it is away,
// or it answered and kept it), or the file stays, the mark stands in for the deletion until a
// load can finish it. Fails, saying why, while something may be left: an entry the vault kept (a
// refused delete, a locked keyring that holds it), a fallback file that stays (it never loads
// again), or a mark that could not be left (then nothing was deleted). Prints nothing.
Result<void> clear_credentials();
Result<void> clear_credentials(const StoreSeams& seams);

// Removes the fallback file when it exists, and any temporary copy a cut-short save left.
Result<void> remove_fallback_file();

}  // namespace tallowfen

#include "credentials/credential_store.h"

#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <utility>

#include "credentials/forget_mark.h"
#include "credentials/stored_time.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace tallowfen {
namespace {

// The fallback file holds the API key in plain text: only its owner may list, read or write it.
constexpr unsigned kFallbackFolderMode = 0700;
constexpr unsigned kFallbackFileMode = 0600;

// What an unreadable forget mark stands for: a Forget after every record stored so far.
constexpr StoredTime kEndOfTime{INT64_MAX, 0};

// One diagnostic line, written whole so that lines from other threads do not cut into it.
void print(const StoreSeams& seams, std::string line) {
  line += '\n';
  seams.diagnostics << line << std::flush;
}

void print_failure(const StoreSeams& seams, std::string_view prefix, const Result<void>& result) {
  if (!result) print(seams, std::string(prefix) + result.error());
}

// What a load found in the vault.
struct VaultCopy {
  enum class State {
    kAway,        // nothing answered: it may hold anything
    kFailed,      // it answered but could not be read (a locked keyring): likewise
    kNoEntry,     // it holds nothing under our names
    kUnreadable,  // it holds a secret that is not a record
    kRecord,
  };
  State state = State::kAway;
  std::unique_ptr<VaultEntry> entry;  // set unless kAway
  std::optional<StoredCredentials> record;
};

// The vault's copy; every problem but a missing entry is printed.
VaultCopy read_vault(const StoreSeams& seams) {
  VaultCopy copy;
  auto entry = seams.vault.open(KEYRING_SERVICE, KEYRING_USER);
  if (!entry) {
    print(seams, "Failed to access keyring: " + entry.error());
    return copy;
  }
  copy.entry = std::move(*entry);
  auto secret = copy.entry->read();
  if (!secret) {
    print(seams, "Failed to read from keyring: " + secret.error());
    copy.state = VaultCopy::State::kFailed;
    return copy;
  }
  if (!*secret) {
    copy.state = VaultCopy::State::kNoEntry;
    return copy;
  }
  auto record = parse_stored_credentials(**secret);
  if (!record) {
    print(seams, "Failed to parse credentials from keyring: " + record.error());
    copy.state = VaultCopy::State::kUnreadable;
    return copy;
  }
  copy.state = VaultCopy::State::kRecord;
  copy.record = std::move(*record);
  return copy;
}

// The fallback file's readable record, or none (after printing why, unless there is no file).
std::optional<StoredCredentials> read_file(const StoreSeams& seams) {
  auto path = fallback_path();
  if (!path) {
    print(seams, "Failed to get fallback path: " + path.error());
    return std::nullopt;
  }
  if (!path_exists(*path)) return std::nullopt;
  auto text = read_text_file(*path, MAX_FALLBACK_FILE_BYTES);
  if (!text) {
    print(seams, "Failed to read fallback file: " + text.error());
    return std::nullopt;
  }
  auto record = parse_stored_credentials(*text);
  if (!record) {
    print(seams, "Failed to parse credentials from file: " + record.error());
    return std::nullopt;
  }
  return std::move(*record);
}

// The time of an unfinished Forget, if one is marked in `folder`.
std::optional<StoredTime> read_mark(const StoreSeams& seams, const std::filesystem::path& folder) {
  auto mark = read_forget_mark(folder);
  if (mark) return *mark;
  print(seams, "Failed to read forget mark: " + mark.error());
  return kEndOfTime;
}

// The store's folder locked for a load's clean-up, or none when another call holds it (that
// load then only reads: the next one cleans up).
std::optional<FolderLock> try_lock_for_clean_up(const std::filesystem::path& folder) {
  auto lock = FolderLock::try_acquire(folder);
  if (!lock || !*lock || !(*lock)->holds()) return std::nullopt;
  return std::move(**lock);
}

// Saves and Forgets wait for a load's clean-up. A folder that cannot be locked does not stop them.
std::optional<FolderLock> lock_for_change() {
  auto folder = agent_data_dir();
  if (!folder) return std::nullopt;
  auto lock = FolderLock::acquire(*folder);
  if (!lock) return std::nullopt;
  return std::move(*lock);
}

// A stale fallback file goes; a failure is reported, and the next load tries again.
bool remove_stale_file(const StoreSeams& seams) {
  auto removed = remove_fallback_file();
  if (!removed) print(seams, removed.error());
  return removed.ok();
}

// Drops every copy stored before the Forget at `forgotten_at`. With `clean_up` they are deleted
// too, and the mark goes once no such copy can be left.
void honour_forget(const StoreSeams& seams, const std::filesystem::path& folder,
                   StoredTime forgotten_at, bool clean_up, VaultCopy& vault,
                   std::optional<StoredCredentials>& file) {
  using State = VaultCopy::State;
  const bool vault_stale =
      vault.state == State::kUnreadable ||
      (vault.state == State::kRecord && !stored_after(*vault.record, forgotten_at));
  if (vault_stale) vault.record.reset();
  if (file && !stored_after(*file, forgotten_at)) file.reset();
  if (!clean_up) return;

  // A vault that is away or locked may still hold the old entry.
  bool vault_clear = vault.state == State::kNoEntry || vault.state == State::kRecord;
  if (vault_stale) {
    auto removed = vault.entry->remove();
    if (!removed) print(seams, "Failed to delete credentials from keyring: " + removed.error());
    vault_clear = removed.ok();
    if (removed) vault.state = State::kNoEntry;
  }
  // Whatever the file holds, unless it is a record stored after the Forget, goes.
  const bool file_clear = file || remove_stale_file(seams);
  if (vault_clear && file_clear) {
    print_failure(seams, "Failed to remove forget mark: ", remove_forget_mark(folder));
  }
}

// The newer of the two copies wins; with `clean_up`, the other one goes: a newer file record
// moves into the vault (as a save would have put it), a stale file is removed.
LoadCredentialsResult choose(const StoreSeams& seams, bool clean_up, VaultCopy& vault,
                             std::optional<StoredCredentials>& file) {
  if (vault.record && file) {
    auto vault_time = parse_stored_time(vault.record->stored_at);
    auto file_time = parse_stored_time(file->stored_at);
    if (!vault_time || !file_time || *file_time <= *vault_time) {
      if (clean_up) remove_stale_file(seams);
      file.reset();
    } else if (!clean_up) {
      vault.record.reset();
    } else {
      // The record goes in exactly as a save would have written it.
      auto secret = write_compact(*file);
      auto moved =
          secret ? vault.entry->write(*secret) : Result<void>(std::move(secret).take_error());
      if (!moved) {
        print(seams, "Failed to move credentials into keyring: " + moved.error());
        return {std::move(file), CredentialLocation::kFallback};
      }
      remove_stale_file(seams);
      return {std::move(file), CredentialLocation::kSecure};
    }
  }
  if (vault.record) return {std::move(vault.record), CredentialLocation::kSecure};
  if (file) return {std::move(file), CredentialLocation::kFallback};
  return {};
}

// Success, or the vault message that the fallback line reports.
Result<void> save_to_vault(const StoredCredentials& credentials, Vault& vault) {
  auto entry = vault.open(KEYRING_SERVICE, KEYRING_USER);
  if (!entry) return fail("Failed to access keyring: " + entry.error());
  auto secret = write_compact(credentials);
  if (!secret) return fail("Failed to serialize credentials: " + secret.error());
  if (auto stored = (*entry)->write(*secret); !stored) {
    return fail("Failed to store in keyring: " + stored.error());
  }
  return {};
}

Result<CredentialLocation> save_to_file(const StoredCredentials& credentials,
                                        const StoreSeams& seams) {
  auto path = fallback_path();
  if (!path) return std::move(path).take_error();
  if (auto made = create_directories(path->parent_path(), kFallbackFolderMode); !made) {
    return fail("Failed to create directory: " + made.error());
  }
  auto text = write_pretty(credentials);
  if (!text) return fail("Failed to serialize credentials: " + text.error());
  // Replaced through a temporary file created owner-only: never readable by others, never cut.
  // There is no hidden attribute to set on this platform; the permissions protect it instead.
  if (auto written = replace_file(*path, *text, kFallbackFileMode); !written) {
    return fail("Failed to write fallback file: " + written.error());
  }
  // Copies, key and all, that a save killed before its rename left behind.
  print_failure(seams, "Failed to remove a leftover copy of the fallback file: ",
                remove_leftover_temporaries(*path));
  print(seams, "WARNING: Credentials stored in plaintext fallback file at: " + path->string());
  print(seams, "For better security, ensure the OS keyring service is available.");
  return CredentialLocation::kFallback;
}

// A stored record supersedes any earlier Forget, so its mark goes.
void drop_forget_mark(const StoreSeams& seams) {
  auto folder = agent_data_dir();
  if (!folder) return;
  print_failure(seams, "Failed to remove forget mark: ", remove_forget_mark(*folder));
}

// A vault that is away may still hold the entry: the mark stands in for the deletion until it
// is back. Fails when the mark cannot be left.
Result<void> mark_forgotten(const std::string& vault_away) {
  auto folder = agent_data_dir();
  auto marked = folder ? leave_forget_mark(*folder, stored_time_now())
                       : Result<void>(std::move(folder).take_error());
  if (marked) return {};
  return fail("Failed to delete credentials from keyring: " + vault_away +
              "; failed to leave a forget mark: " + marked.error());
}

}  // namespace

Result<std::filesystem::path> fallback_path() {
  auto folder = agent_data_dir();
  if (!folder) return std::move(folder).take_error();
  return *folder / FALLBACK_FILE_NAME;
}

LoadCredentialsResult load_credentials(const StoreSeams& seams) {
  auto folder = agent_data_dir();
  // Without the folder there is no file and no mark, so nothing to clean up.
  const std::optional<FolderLock> lock =
      folder ? try_lock_for_clean_up(*folder) : std::optional<FolderLock>();
  const bool clean_up = lock.has_value();

  VaultCopy vault = read_vault(seams);
  std::optional<StoredCredentials> file = read_file(seams);
  if (folder) {
    if (auto forgotten_at = read_mark(seams, *folder)) {
      honour_forget(seams, *folder, *forgotten_at, clean_up, vault, file);
    }
  }
  return choose(seams, clean_up, vault, file);
}

Result<CredentialLocation> save_credentials(const StoredCredentials& credentials,
                                            const StoreSeams& seams) {
  auto lock = lock_for_change();
  auto vault = save_to_vault(credentials, seams.vault);
  if (vault) {
    // A plaintext copy from an earlier fallback goes where possible (a later load retries).
    (void)remove_fallback_file();
    drop_forget_mark(seams);
    return CredentialLocation::kSecure;
  }
  print(seams, "Keyring storage failed, falling back to file: " + vault.error());
  auto saved = save_to_file(credentials, seams);
  if (saved) drop_forget_mark(seams);
  return saved;
}

Result<void> clear_credentials(const StoreSeams& seams) {
  auto lock = lock_for_change();
  std::string errors;
  auto add = [&errors](const std::string& error) {
    if (!errors.empty()) errors += "; ";
    errors += error;
  };
  auto entry = seams.vault.open(KEYRING_SERVICE, KEYRING_USER);
  if (!entry) {
    if (auto marked = mark_forgotten(entry.error()); !marked) add(marked.error());
  } else if (auto removed = (*entry)->remove(); !removed) {
    add("Failed to delete credentials from keyring: " + removed.error());
  } else if (auto folder = agent_data_dir()) {
    // The vault is clear, so a mark of an earlier Forget covers nothing any more; one that stays
    // only hides records older than it.
    (void)remove_forget_mark(*folder);
  }
  if (auto removed = remove_fallback_file(); !removed) add(removed.error());
  if (!errors.empty()) return fail(std::move(errors));
  return {};
}

Result<void> remove_fallback_file() {
  auto path = fallback_path();
  if (!path) return std::move(path).take_error();
  // A save cut short leaves its temporary copy, key and all, beside the file: it goes too.
  auto leftovers = remove_leftover_temporaries(*path);
  if (path_exists(*path)) {
    if (auto removed = remove_file(*path); !removed) {
      return fail("Failed to remove fallback file: " + removed.error());
    }
  }
  if (!leftovers) return fail("Failed to remove fallback file: " + leftovers.error());
  return {};
}

LoadCredentialsResult load_credentials() {
  auto vault = system_vault();
  return load_credentials(StoreSeams{*vault, std::cerr});
}

Result<CredentialLocation> save_credentials(const StoredCredentials& credentials) {
  auto vault = system_vault();
  return save_credentials(credentials, StoreSeams{*vault, std::cerr});
}

Result<void> clear_credentials() {
  auto vault = system_vault();
  return clear_credentials(StoreSeams{*vault, std::cerr});
}

}  // namespace tallowfen

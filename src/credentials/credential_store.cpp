#include "credentials/credential_store.h"

#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <utility>

#include "common/time_text.h"
#include "credentials/forget_mark.h"
#include "credentials/stored_time.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace tallowfen {
namespace {

// The fallback file holds the API key in plain text: only its owner may list, read or write it.
constexpr unsigned kFallbackFolderMode = 0700;
constexpr unsigned kFallbackFileMode = 0600;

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
    kUnknown,     // away, or it answered but could not be read (locked): it may hold anything
    kNoEntry,     // it holds nothing under our names
    kUnreadable,  // it holds a secret that is not a record
    kRecord,
  };
  State state = State::kUnknown;
  std::unique_ptr<VaultEntry> entry;  // set once the vault answered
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

// A file of the store's folder as one look found it: absent, its text, or why it could not be
// read. Two equal looks mean nobody changed it in between (every writer puts a new file in place).
struct Look {
  bool present = false;
  std::string text;
  std::string error;
  friend bool operator==(const Look&, const Look&) = default;
};

Look look_at(const std::filesystem::path& path, std::uint64_t max_bytes) {
  auto text = read_text_file(path, max_bytes);
  if (text) return {true, std::move(*text), {}};
  if (!path_exists(path)) return {};
  return {true, {}, text.error()};
}

// Everything a load goes by.
struct Found {
  VaultCopy vault;
  std::optional<std::filesystem::path> folder;  // none when the data folder is unknown
  Look file_look, mark_look;
  std::optional<StoredCredentials> file;   // the fallback file's readable record
  std::optional<StoredTime> forgotten_at;  // the time of an unfinished Forget
};

std::optional<StoredCredentials> file_record(const StoreSeams& seams, const Look& look) {
  if (!look.present) return std::nullopt;
  if (!look.error.empty()) {
    print(seams, "Failed to read fallback file: " + look.error);
    return std::nullopt;
  }
  auto record = parse_stored_credentials(look.text);
  if (!record) {
    print(seams, "Failed to parse credentials from file: " + record.error());
    return std::nullopt;
  }
  return std::move(*record);
}

std::optional<StoredTime> mark_time(const StoreSeams& seams, const std::filesystem::path& folder,
                                    const Look& look) {
  if (!look.present) return std::nullopt;
  auto time =
      look.error.empty() ? parse_forget_mark(look.text) : Result<StoredTime>(fail(look.error));
  if (time) return *time;
  // The mark's file was written at its Forget: a text that cannot be read still tells when.
  print(seams, "Failed to read forget mark: " + time.error());
  return forget_mark_written_at(folder);
}

// Reads the vault, the fallback file and the mark, printing every problem.
Found find(const StoreSeams& seams) {
  Found found;
  found.vault = read_vault(seams);
  auto path = fallback_path();
  if (!path) {
    print(seams, "Failed to get fallback path: " + path.error());
    return found;
  }
  found.folder = path->parent_path();
  found.file_look = look_at(*path, MAX_FALLBACK_FILE_BYTES);
  found.file = file_record(seams, found.file_look);
  found.mark_look = look_at(forget_mark_path(*found.folder), MAX_FORGET_MARK_BYTES);
  found.forgotten_at = mark_time(seams, *found.folder, found.mark_look);
  return found;
}

// What a load answers, and the tidying it calls for.
struct Choice {
  LoadCredentialsResult answer;
  bool move_into_vault = false;  // the answer is the file's record, to replace the vault's
  bool delete_from_vault = false;
  bool remove_file = false;  // the file holds a losing or forgotten copy
  bool vault_clear = false;  // the vault holds nothing stored before the Forget
};

bool file_is_newer(const StoredCredentials& file, const StoredCredentials& vault) {
  auto file_time = parse_stored_time(file.stored_at);
  auto vault_time = parse_stored_time(vault.stored_at);
  return file_time && vault_time && *file_time > *vault_time;
}

// The later-stored of the vault's and the file's records wins (the vault's on a tie or a time
// that cannot be read); a copy stored before an unfinished Forget does not count, and goes.
Choice choose(const Found& found) {
  using State = VaultCopy::State;
  const auto& forgotten_at = found.forgotten_at;
  std::optional<StoredCredentials> vault = found.vault.record;
  std::optional<StoredCredentials> file = found.file;
  const bool vault_stale = forgotten_at && (found.vault.state == State::kUnreadable ||
                                            (vault && !stored_after(*vault, *forgotten_at)));
  if (vault_stale) vault.reset();
  if (forgotten_at && file && !stored_after(*file, *forgotten_at)) file.reset();

  Choice choice;
  choice.vault_clear = found.vault.state == State::kNoEntry || vault.has_value();
  choice.remove_file = forgotten_at && found.file_look.present && !file;
  if (file && (vault_stale || (vault && file_is_newer(*file, *vault)))) {
    choice.answer = {std::move(file), CredentialLocation::kFallback};
    choice.move_into_vault = true;
  } else if (vault) {
    choice.answer = {std::move(vault), CredentialLocation::kSecure};
    choice.remove_file = choice.remove_file || file.has_value();
  } else if (file) {
    choice.answer = {std::move(file), CredentialLocation::kFallback};
  } else {
    choice.delete_from_vault = vault_stale;
  }
  return choice;
}

bool wants_tidying(const Found& found, const Choice& choice) {
  return choice.move_into_vault || choice.delete_from_vault || choice.remove_file ||
         (found.forgotten_at && choice.vault_clear);
}

// The store's folder locked for a load's tidying; none when another call holds it (a later load
// tidies) or a save or Forget changed the file or the mark since the load looked at them.
std::optional<FolderLock> lock_unchanged(const Found& found) {
  auto lock = FolderLock::try_acquire(*found.folder);
  if (!lock || !*lock || !(*lock)->holds()) return std::nullopt;
  if (look_at(*found.folder / FALLBACK_FILE_NAME, MAX_FALLBACK_FILE_BYTES) != found.file_look ||
      look_at(forget_mark_path(*found.folder), MAX_FORGET_MARK_BYTES) != found.mark_look) {
    return std::nullopt;
  }
  return std::move(**lock);
}

// A stale fallback file goes; a failure is reported, and a later load tries again.
bool remove_stale_file(const StoreSeams& seams) {
  auto removed = remove_fallback_file();
  if (!removed) print(seams, removed.error());
  return removed.ok();
}

// Does what `choice` calls for. A failure is printed and changes nothing of the answer but where
// its record is; the mark goes last, once no copy older than it can be left.
void tidy(const StoreSeams& seams, const Found& found, Choice& choice) {
  bool vault_clear = choice.vault_clear;
  bool file_clear = !choice.remove_file;
  if (choice.move_into_vault) {
    // The record goes in exactly as a save would have written it.
    auto secret = write_compact(*choice.answer.credentials);
    auto moved =
        secret ? found.vault.entry->write(*secret) : Result<void>(std::move(secret).take_error());
    if (moved) {
      choice.answer.source = CredentialLocation::kSecure;
      vault_clear = true;
      file_clear = remove_stale_file(seams);
    } else {
      print(seams, "Failed to move credentials into keyring: " + moved.error());
    }
  } else if (choice.delete_from_vault) {
    auto removed = found.vault.entry->remove();
    if (!removed) print(seams, "Failed to delete credentials from keyring: " + removed.error());
    vault_clear = removed.ok();
  }
  if (choice.remove_file) file_clear = remove_stale_file(seams);
  if (found.forgotten_at && vault_clear && file_clear) {
    print_failure(seams, "Failed to remove forget mark: ", remove_forget_mark(*found.folder));
  }
}

// Saves and Forgets hold the store's folder, so that no load tidies on what they are changing.
// A folder that cannot be locked does not stop them.
std::optional<FolderLock> lock_for_change() {
  auto folder = agent_data_dir();
  if (!folder) return std::nullopt;
  auto lock = FolderLock::acquire(*folder);
  if (!lock) return std::nullopt;
  return std::move(*lock);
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

// A record in the vault supersedes any earlier Forget, so its mark goes.
void drop_forget_mark(const StoreSeams& seams) {
  auto folder = agent_data_dir();
  if (!folder) return;
  print_failure(seams, "Failed to remove forget mark: ", remove_forget_mark(*folder));
}

// The vault may still hold the entry (it is away, or it kept it): the mark stands in for the
// deletion until a load can finish it. Fails, with `vault_error` first, when it cannot be left.
Result<void> mark_forgotten(const std::string& vault_error) {
  auto folder = agent_data_dir();
  auto marked = folder ? leave_forget_mark(*folder, now_millis())
                       : Result<void>(std::move(folder).take_error());
  if (marked) return {};
  return fail(vault_error + "; failed to leave a forget mark: " + marked.error());
}

// Deletes the vault entry, or leaves the mark that stands in for it. The error names what may be
// left in the vault: an entry it answered about but kept, or one behind a mark that could not
// be left.
Result<void> forget_in_vault(Vault& vault) {
  auto entry = vault.open(KEYRING_SERVICE, KEYRING_USER);
  if (!entry) return mark_forgotten("Failed to delete credentials from keyring: " + entry.error());
  auto removed = (*entry)->remove();
  if (!removed) {
    // Forget fails, but the entry it kept must not load once the vault gives it up.
    std::string error = "Failed to delete credentials from keyring: " + removed.error();
    auto marked = mark_forgotten(error);
    return fail(marked ? error : marked.error());
  }
  // The vault is clear, so the mark of an earlier Forget covers nothing any more; one that stays
  // only hides records older than it.
  if (auto folder = agent_data_dir()) (void)remove_forget_mark(*folder);
  return {};
}

}  // namespace

Result<std::filesystem::path> fallback_path() {
  auto folder = agent_data_dir();
  if (!folder) return std::move(folder).take_error();
  return *folder / FALLBACK_FILE_NAME;
}

LoadCredentialsResult load_credentials(const StoreSeams& seams) {
  const Found found = find(seams);
  Choice choice = choose(found);
  if (found.folder && wants_tidying(found, choice)) {
    if (auto lock = lock_unchanged(found)) tidy(seams, found, choice);
  }
  return std::move(choice.answer);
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
  // A mark stays: the vault may still hold the forgotten entry, which this newer record outlives.
  print(seams, "Keyring storage failed, falling back to file: " + vault.error());
  return save_to_file(credentials, seams);
}

Result<void> clear_credentials(const StoreSeams& seams) {
  auto lock = lock_for_change();
  auto vault = forget_in_vault(seams.vault);
  auto file = remove_fallback_file();
  if (vault && file) return {};
  if (vault || file) return fail(vault ? file.error() : vault.error());
  return fail(vault.error() + "; " + file.error());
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

#include "credentials/credential_store.h"

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/one_line_text.h"
#include "common/time_text.h"
#include "credentials/forget_mark.h"
#include "credentials/stored_time.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace tallowfen {
namespace {

namespace fs = std::filesystem;

// The fallback file holds the API key in plain text: only its owner may list, read or write it.
constexpr unsigned kFallbackFolderMode = 0700;
constexpr unsigned kFallbackFileMode = 0600;

using OpenedEntry = Result<std::unique_ptr<VaultEntry>>;

// One diagnostic line, kept one line whatever path or text it quotes, and written whole so that
// lines from other threads do not cut into it.
void print(const StoreSeams& seams, std::string_view line) {
  std::string text = one_line_text(line);
  text += '\n';
  seams.diagnostics << text << std::flush;
}

void print_failure(const StoreSeams& seams, std::string_view prefix, const Result<void>& result) {
  if (!result) print(seams, std::string(prefix) + result.error());
}

// The vault's entry. Every call opens it before it locks the store's folder: telling that a hung
// service is away takes seconds, which the other calls need not wait for.
OpenedEntry open_entry(const StoreSeams& seams) {
  return seams.vault.open(KEYRING_SERVICE, KEYRING_USER);
}

// The store's folder, locked for the rest of one call: loads, saves and Forgets take turns, in
// this process and in any other, so none of them reads what another is halfway through
// changing. None when the folder is not there (nothing of the store is) or cannot be locked.
std::optional<FolderLock> lock_store(const fs::path& folder) {
  auto lock = FolderLock::acquire(folder);
  if (!lock || !lock->holds()) return std::nullopt;
  return std::move(*lock);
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
  std::optional<StoredCredentials> record;
};

// The vault's copy; every problem but a missing entry is printed.
VaultCopy read_vault(const StoreSeams& seams, VaultEntry* entry) {
  if (!entry) return {};
  auto secret = entry->read();
  if (!secret) {
    print(seams, "Failed to read from keyring: " + secret.error());
    return {};
  }
  if (!*secret) return {VaultCopy::State::kNoEntry, std::nullopt};
  auto record = parse_stored_credentials(**secret);
  if (!record) {
    print(seams, "Failed to parse credentials from keyring: " + record.error());
    return {VaultCopy::State::kUnreadable, std::nullopt};
  }
  return {VaultCopy::State::kRecord, std::move(*record)};
}

// The fallback file as one look found it: absent, its text, or why it could not be read.
struct FileLook {
  bool present = false;
  Result<std::string> text = std::string();
};

FileLook look_at_file(const fs::path& path) {
  auto text = read_text_file(path, MAX_FALLBACK_FILE_BYTES);
  if (!text && !path_exists(path)) return {};
  return {true, std::move(text)};
}

std::optional<StoredCredentials> file_record(const StoreSeams& seams, const FileLook& look) {
  if (!look.present) return std::nullopt;
  if (!look.text) {
    print(seams, "Failed to read fallback file: " + look.text.error());
    return std::nullopt;
  }
  auto record = parse_stored_credentials(*look.text);
  if (!record) {
    print(seams, "Failed to parse credentials from file: " + record.error());
    return std::nullopt;
  }
  return std::move(*record);
}

// Everything a load goes by.
struct Found {
  bool marked = false;  // the mark of a Forget that could not clear the vault stands
  VaultCopy vault;
  std::optional<StoredCredentials> file;  // the fallback file's readable record
};

// Reads the mark, the fallback file and the vault, printing every problem (the vault's first). The
// mark and the file are looked at before the vault, so that a load that could not lock the
// folder still never pairs an old look at the vault with a newer one at them: a Forget's entry
// goes from the vault before its mark, and a record moves into the vault before its file goes.
Found find(const StoreSeams& seams, VaultEntry* entry, const Result<fs::path>& path) {
  Found found;
  FileLook file;
  if (path) {
    found.marked = forget_mark_stands(path->parent_path());
    file = look_at_file(*path);
  }
  found.vault = read_vault(seams, entry);
  if (!path) {
    print(seams, "Failed to get fallback path: " + path.error());
    return found;
  }
  found.file = file_record(seams, file);
  return found;
}

// The mark's Forget finished: once the vault answers, the forgotten copy goes from every
// collection, then the mark. A failure is printed, and the mark stands for a later load.
void finish_forget(const StoreSeams& seams, VaultEntry* entry, const fs::path& folder,
                   Found& found) {
  if (found.vault.state == VaultCopy::State::kUnknown) return;
  if (auto removed = entry->remove(); !removed) {
    print(seams, "Failed to delete credentials from keyring: " + removed.error());
    return;
  }
  found.vault = {VaultCopy::State::kNoEntry, std::nullopt};
  if (auto removed = remove_forget_mark(folder); !removed) {
    print(seams, "Failed to remove forget mark: " + removed.error());
    return;
  }
  found.marked = false;
}

// What a load answers, and the tidying it calls for.
struct Choice {
  LoadCredentialsResult answer;
  bool move_into_vault = false;  // the answer is the file's record, which belongs in the vault
  bool remove_file = false;      // the file holds a losing copy
};

bool file_is_newer(const StoredCredentials& file, const StoredCredentials& vault) {
  auto file_time = parse_stored_time(file.stored_at);
  auto vault_time = parse_stored_time(vault.stored_at);
  return file_time && vault_time && *file_time > *vault_time;
}

// While a mark stands, only the file's record counts: the vault's copy is the forgotten one. Else
// the later-stored of the two wins (the vault's on a tie or a time that cannot be read), and a
// record in the file belongs in a vault that answers without one.
Choice choose(Found found) {
  Choice choice;
  auto& vault = found.vault.record;
  auto& file = found.file;
  if (found.marked) {
    if (file) choice.answer = {std::move(file), CredentialLocation::kFallback};
    return choice;
  }
  const bool vault_empty = found.vault.state == VaultCopy::State::kNoEntry;
  if (file && (vault_empty || (vault && file_is_newer(*file, *vault)))) {
    choice.answer = {std::move(file), CredentialLocation::kFallback};
    choice.move_into_vault = true;
  } else if (vault) {
    choice.answer = {std::move(vault), CredentialLocation::kSecure};
    choice.remove_file = file.has_value();
  } else if (file) {
    choice.answer = {std::move(file), CredentialLocation::kFallback};
  }
  return choice;
}

// A failure is reported, and a later load tries again.
void remove_losing_file(const StoreSeams& seams) {
  auto removed = remove_fallback_file();
  if (!removed) print(seams, removed.error());
}

// Does what `choice` calls for. A failure is printed and changes nothing of the answer but where
// its record is; the file goes only once the vault holds its record or a newer one.
void tidy(const StoreSeams& seams, VaultEntry* entry, Choice& choice) {
  if (choice.move_into_vault) {
    // The record goes in exactly as a save would have written it.
    auto secret = write_compact(*choice.answer.credentials);
    auto moved = secret ? entry->write(*secret) : Result<void>(std::move(secret).take_error());
    if (!moved) {
      print(seams, "Failed to move credentials into keyring: " + moved.error());
      return;
    }
    choice.answer.source = CredentialLocation::kSecure;
    choice.remove_file = true;
  }
  if (choice.remove_file) remove_losing_file(seams);
}

// Success, or the vault message that the fallback line reports.
Result<void> save_to_vault(const StoredCredentials& credentials, OpenedEntry& entry,
                           const Result<fs::path>& folder) {
  if (!entry) return fail("Failed to access keyring: " + entry.error());
  auto secret = write_compact(credentials);
  if (!secret) return fail("Failed to serialize credentials: " + secret.error());
  if (auto stored = (*entry)->write(*secret); !stored) {
    return fail("Failed to store in keyring: " + stored.error());
  }
  // While an earlier Forget's mark stands, loads take the vault's copy for the forgotten one: the
  // record counts as stored only once the mark is gone. Else it goes to the file, which counts.
  if (folder) {
    if (auto removed = remove_forget_mark(*folder); !removed) {
      return fail("Failed to remove forget mark: " + removed.error());
    }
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

// What Forget did in the vault.
enum class VaultForget {
  kCleared,  // no copy is left
  kMarked,   // it is away: the mark stands in for the deletion until a load can finish it
};

// The vault may still hold the entry: the mark stands in for the deletion. Fails, with
// `vault_error` first, when it cannot be left.
Result<void> mark_forgotten(const std::string& vault_error, const Result<fs::path>& folder) {
  auto marked =
      folder ? leave_forget_mark(*folder, now_millis()) : Result<void>(fail(folder.error()));
  if (marked) return {};
  return fail(vault_error + "; failed to leave a forget mark: " + marked.error());
}

// The error names what may be left in the vault: an entry it answered about but kept, or one
// behind a mark that could not be left.
Result<VaultForget> forget_in_vault(OpenedEntry& entry, const Result<fs::path>& folder) {
  if (!entry) {
    auto marked =
        mark_forgotten("Failed to delete credentials from keyring: " + entry.error(), folder);
    if (!marked) return std::move(marked).take_error();
    return VaultForget::kMarked;
  }
  auto removed = (*entry)->remove();
  if (!removed) {
    // Forget fails, but the entry it kept must not load once the vault gives it up.
    std::string error = "Failed to delete credentials from keyring: " + removed.error();
    auto marked = mark_forgotten(error, folder);
    return fail(marked ? error : marked.error());
  }
  return VaultForget::kCleared;
}

}  // namespace

Result<fs::path> fallback_path() {
  auto folder = agent_data_dir();
  if (!folder) return std::move(folder).take_error();
  return *folder / FALLBACK_FILE_NAME;
}

LoadCredentialsResult load_credentials(const StoreSeams& seams) {
  auto entry = open_entry(seams);
  if (!entry) print(seams, "Failed to access keyring: " + entry.error());
  VaultEntry* vault = entry ? entry->get() : nullptr;
  const auto path = fallback_path();
  const auto lock = path ? lock_store(path->parent_path()) : std::nullopt;
  Found found = find(seams, vault, path);
  // Without the lock nothing is changed: another call may be changing the same things.
  if (!lock) return choose(std::move(found)).answer;
  if (found.marked) finish_forget(seams, vault, path->parent_path(), found);
  Choice choice = choose(std::move(found));
  tidy(seams, vault, choice);
  return std::move(choice.answer);
}

Result<CredentialLocation> save_credentials(const StoredCredentials& credentials,
                                            const StoreSeams& seams) {
  auto entry = open_entry(seams);
  const auto folder = agent_data_dir();
  const auto lock = folder ? lock_store(*folder) : std::nullopt;
  auto vault = save_to_vault(credentials, entry, folder);
  if (vault) {
    // A plaintext copy from an earlier fallback goes where possible (a later load retries).
    (void)remove_fallback_file();
    return CredentialLocation::kSecure;
  }
  // A mark stays: the vault may still hold the forgotten entry, and the file counts over it.
  print(seams, "Keyring storage failed, falling back to file: " + vault.error());
  return save_to_file(credentials, seams);
}

Result<void> clear_credentials(const StoreSeams& seams) {
  auto entry = open_entry(seams);
  const auto folder = agent_data_dir();
  const auto lock = folder ? lock_store(*folder) : std::nullopt;
  auto vault = forget_in_vault(entry, folder);
  auto file = remove_fallback_file();
  // With the vault and the file clear, an earlier Forget's mark covers nothing any more.
  if (vault && *vault == VaultForget::kCleared && file && folder) {
    (void)remove_forget_mark(*folder);
  }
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

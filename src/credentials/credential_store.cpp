#include "credentials/credential_store.h"

#include <functional>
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

// Tells the step observer, if any, that a step which may have changed the vault or a file of the
// store is done.
void stepped(const std::function<void()>& after_change) {
  if (after_change) after_change();
}

// The fallback file and every temporary copy a cut-short save left beside it, key and all.
Result<void> remove_fallback_copies(const fs::path& path,
                                    const std::function<void()>& after_change) {
  auto leftovers = remove_leftover_temporaries(path);
  stepped(after_change);
  if (path_exists(path)) {
    auto removed = remove_file(path);
    stepped(after_change);
    if (!removed) return fail("Failed to remove fallback file: " + removed.error());
  }
  if (!leftovers) return fail("Failed to remove fallback file: " + leftovers.error());
  return {};
}

// Removes the mark once the removals before it are flushed: gone before them, a cut or a power
// cut could bring back a copy it covered.
Result<void> lift_forget_mark(const fs::path& folder, const StoreSeams& seams) {
  if (auto flushed = flush_folder(folder); !flushed) {
    return fail("Failed to flush the data folder: " + flushed.error());
  }
  auto removed = remove_forget_mark(folder);
  stepped(seams.after_change);
  if (!removed) return fail("Failed to remove forget mark: " + removed.error());
  return {};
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

  // The text a mark covers: none for a file that cannot be read, which cannot load either.
  std::optional<std::string> covered_text() const {
    if (!present || !text) return std::nullopt;
    return *text;
  }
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
  bool marked = false;           // a Forget's mark stands: the vault's copy is the forgotten one
  bool mark_unreadable = false;  // ... and it cannot be read, so it covers any file
  bool file_covered = false;     // the fallback file is one the mark covers
  VaultCopy vault;
  std::optional<StoredCredentials> file;  // the readable record of a fallback file that counts
};

// Whether the mark covers the file as looked at. One that cannot be read covers any file: a
// forgotten key must never come back, and the user can pair again.
bool covers(const Result<std::optional<ForgetMark>>& mark, const FileLook& file) {
  if (!file.present) return false;
  if (!mark) return true;
  return *mark && file.text && covers_fallback_text(**mark, *file.text);
}

// Reads the mark, the fallback file and the vault, printing every problem (the vault's first). The
// mark and the file are looked at before the vault, so that a load that could not lock the
// folder still never pairs an old look at the vault with a newer one at them: a Forget leaves its
// mark before it deletes anything, and a record moves into the vault before its file goes.
Found find(const StoreSeams& seams, VaultEntry* entry, const Result<fs::path>& path) {
  Found found;
  Result<std::optional<ForgetMark>> mark = std::optional<ForgetMark>();
  FileLook file;
  if (path) {
    mark = read_forget_mark(path->parent_path());
    file = look_at_file(*path);
  }
  found.vault = read_vault(seams, entry);
  if (!path) {
    print(seams, "Failed to get fallback path: " + path.error());
    return found;
  }
  if (!mark) print(seams, "Failed to read forget mark: " + mark.error());
  found.marked = !mark || mark->has_value();
  found.mark_unreadable = !mark;
  found.file_covered = covers(mark, file);
  if (!found.file_covered) found.file = file_record(seams, file);
  return found;
}

// The mark's Forget finished as far as it can be now: a covered file goes at once, the forgotten
// copy from every collection once the vault answers, and the mark only once both are gone and
// their removal is flushed (a Forget cut short may have left a removal unflushed too): gone
// before them, it would let a cut or a power cut bring a covered copy back. A failure is printed,
// and the mark stands for a later load.
void finish_forget(const StoreSeams& seams, VaultEntry* entry, const fs::path& path, Found& found) {
  // Under a mark that cannot be read, a file may be a pairing saved after the Forget: it does not
  // load, but it stays, and with it the mark, until a save or a Forget replaces them.
  if (found.file_covered && !found.mark_unreadable) {
    if (auto removed = remove_fallback_copies(path, seams.after_change); !removed) {
      print(seams, removed.error());
    }
    found.file_covered = path_exists(path);
  }
  if (found.vault.state == VaultCopy::State::kUnknown) return;
  auto removed = entry->remove();
  stepped(seams.after_change);
  if (!removed) {
    print(seams, "Failed to delete credentials from keyring: " + removed.error());
    return;
  }
  found.vault = {VaultCopy::State::kNoEntry, std::nullopt};
  if (found.file_covered) return;
  if (auto lifted = lift_forget_mark(path.parent_path(), seams); !lifted) {
    print(seams, lifted.error());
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

// While a mark stands, only a file it does not cover counts: the vault's copy is the forgotten
// one. Else the later-stored of the two wins (the vault's on a tie or a time that cannot be
// read), and a record in the file belongs in a vault that answers without one.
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

// Does what `choice` calls for. A failure is printed and changes nothing of the answer but where
// its record is; the file goes only once the vault holds its record or a newer one.
void tidy(const StoreSeams& seams, VaultEntry* entry, const fs::path& path, Choice& choice) {
  if (choice.move_into_vault) {
    // The record goes in exactly as a save would have written it.
    auto secret = write_compact(*choice.answer.credentials);
    auto moved = secret ? entry->write(*secret) : Result<void>(std::move(secret).take_error());
    if (secret) stepped(seams.after_change);
    if (!moved) {
      print(seams, "Failed to move credentials into keyring: " + moved.error());
      return;
    }
    choice.answer.source = CredentialLocation::kSecure;
    choice.remove_file = true;
  }
  // A failure is reported, and a later load tries again.
  if (choice.remove_file) {
    print_failure(seams, "", remove_fallback_copies(path, seams.after_change));
  }
}

// Success, or the vault message that the fallback line reports.
Result<void> save_to_vault(const StoredCredentials& credentials, OpenedEntry& entry,
                           const Result<fs::path>& path, const StoreSeams& seams) {
  if (!entry) return fail("Failed to access keyring: " + entry.error());
  auto secret = write_compact(credentials);
  if (!secret) return fail("Failed to serialize credentials: " + secret.error());
  const bool marked = path && forget_mark_stands(path->parent_path());
  auto stored = (*entry)->write(*secret);
  stepped(seams.after_change);
  if (!stored) return fail("Failed to store in keyring: " + stored.error());
  if (!path) return {};
  if (!marked) {
    // A plaintext copy from an earlier fallback goes where possible (a later load retries).
    (void)remove_fallback_copies(*path, seams.after_change);
    return {};
  }
  // While an earlier Forget's mark stands, loads take the vault's copy for the forgotten one: the
  // record counts as stored only once the mark is gone. The file goes before it, whatever it
  // holds (this record replaces it), and its removal is flushed: were the mark gone first, a cut
  // or a power cut between would let a file it covers count again. A failure sends the record to
  // the file, which counts while the mark stands.
  if (auto removed = remove_fallback_copies(*path, seams.after_change); !removed) return removed;
  return lift_forget_mark(path->parent_path(), seams);
}

// A mark that covers the very bytes just written (the forgotten record, saved again), or one that
// cannot be read and so covers any file, would keep the saved record from loading: it is
// rewritten to cover the vault's copy alone. Only after the file is written: changed before, a
// cut between would let the forgotten file count again.
Result<void> let_the_file_count(const StoreSeams& seams, const fs::path& folder,
                                std::string_view text) {
  auto mark = read_forget_mark(folder);
  if (mark && (!*mark || !covers_fallback_text(**mark, text))) return {};
  if (!mark) print(seams, "Failed to read forget mark: " + mark.error());
  ForgetMark vault_only = mark ? **mark : forget_mark_at(now_millis(), std::nullopt);
  vault_only.fallback_sha256.reset();
  auto left = leave_forget_mark(folder, vault_only);
  stepped(seams.after_change);
  if (!left) return fail("Failed to rewrite forget mark: " + left.error());
  return {};
}

Result<CredentialLocation> save_to_file(const StoredCredentials& credentials,
                                        const Result<fs::path>& path, const StoreSeams& seams) {
  if (!path) return fail(path.error());
  if (auto made = create_directories(path->parent_path(), kFallbackFolderMode); !made) {
    return fail("Failed to create directory: " + made.error());
  }
  auto text = write_pretty(credentials);
  if (!text) return fail("Failed to serialize credentials: " + text.error());
  // Replaced through a temporary file created owner-only: never readable by others, never cut.
  // There is no hidden attribute to set on this platform; the permissions protect it instead.
  auto written = replace_file(*path, *text, kFallbackFileMode);
  stepped(seams.after_change);
  if (!written) return fail("Failed to write fallback file: " + written.error());
  if (auto counts = let_the_file_count(seams, path->parent_path(), *text); !counts) {
    return std::move(counts).take_error();
  }
  // Copies, key and all, that a save killed before its rename left behind.
  auto leftovers = remove_leftover_temporaries(*path);
  stepped(seams.after_change);
  print_failure(seams, "Failed to remove a leftover copy of the fallback file: ", leftovers);
  print(seams, "WARNING: Credentials stored in plaintext fallback file at: " + path->string());
  print(seams, "For better security, ensure the OS keyring service is available.");
  return CredentialLocation::kFallback;
}

// What Forget did in the vault.
enum class VaultForget {
  kCleared,  // no copy is left
  kMarked,   // it is away: the mark stands in for the deletion until a load can finish it
};

Result<void> leave_mark(const Result<fs::path>& path, const FileLook& file,
                        const StoreSeams& seams) {
  auto left = path ? leave_forget_mark(path->parent_path(),
                                       forget_mark_at(now_millis(), file.covered_text()))
                   : Result<void>(fail(path.error()));
  if (path) stepped(seams.after_change);
  return left;
}

// The error names what may be left in the vault: an entry it answered about but kept, or one
// behind a mark that could not be left. `marked`: the Forget's mark stands already.
Result<VaultForget> forget_in_vault(OpenedEntry& entry, const Result<fs::path>& path, bool marked,
                                    const StoreSeams& seams) {
  if (!entry) return VaultForget::kMarked;
  auto removed = (*entry)->remove();
  stepped(seams.after_change);
  if (removed) return VaultForget::kCleared;
  // Forget fails, but the entry it kept must not load once the vault gives it up. Without a mark
  // so far, no file was there for it to cover.
  std::string error = "Failed to delete credentials from keyring: " + removed.error();
  if (marked) return fail(error);
  if (auto left = leave_mark(path, FileLook{}, seams); !left) {
    return fail(error + "; failed to leave a forget mark: " + left.error());
  }
  return fail(error);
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
  if (found.marked) finish_forget(seams, vault, *path, found);
  Choice choice = choose(std::move(found));
  tidy(seams, vault, *path, choice);
  return std::move(choice.answer);
}

Result<CredentialLocation> save_credentials(const StoredCredentials& credentials,
                                            const StoreSeams& seams) {
  auto entry = open_entry(seams);
  const auto path = fallback_path();
  const auto lock = path ? lock_store(path->parent_path()) : std::nullopt;
  auto vault = save_to_vault(credentials, entry, path, seams);
  if (vault) return CredentialLocation::kSecure;
  // A mark stays: the vault may still hold the forgotten entry, and the file counts over it.
  print(seams, "Keyring storage failed, falling back to file: " + vault.error());
  return save_to_file(credentials, path, seams);
}

// The mark goes first, before anything is deleted: it covers the vault's copy and the file as it
// stands, so that a cut at any later step brings neither back, and it goes last, once both are
// gone and the file's removal is flushed. A Forget of one step that cannot be cut needs none:
// the vault answers, and no file and no earlier mark are there.
Result<void> clear_credentials(const StoreSeams& seams) {
  auto entry = open_entry(seams);
  const auto path = fallback_path();
  const auto lock = path ? lock_store(path->parent_path()) : std::nullopt;
  const FileLook file = path ? look_at_file(*path) : FileLook{};
  const bool marked = !entry || file.present || (path && forget_mark_stands(path->parent_path()));
  if (marked) {
    // One that cannot be left fails the Forget before anything is deleted: the pairing stays
    // whole, as the page still shows it.
    if (auto left = leave_mark(path, file, seams); !left) {
      if (entry) return fail("Failed to leave a forget mark: " + left.error());
      return fail("Failed to delete credentials from keyring: " + entry.error() +
                  "; failed to leave a forget mark: " + left.error());
    }
  }
  auto vault = forget_in_vault(entry, path, marked, seams);
  // A file that cannot be removed fails the Forget; the mark stands over it, so it never loads.
  auto removed =
      path ? remove_fallback_copies(*path, seams.after_change) : Result<void>(fail(path.error()));
  if (marked && vault && *vault == VaultForget::kCleared && removed) {
    // It covers nothing any more. Kept where the removals cannot be flushed, or where it cannot be
    // removed now: a later load removes it.
    (void)lift_forget_mark(path->parent_path(), seams);
  }
  if (vault && removed) return {};
  if (vault || removed) return fail(vault ? removed.error() : vault.error());
  return fail(vault.error() + "; " + removed.error());
}

Result<void> remove_fallback_file() {
  auto path = fallback_path();
  if (!path) return std::move(path).take_error();
  return remove_fallback_copies(*path, nullptr);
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

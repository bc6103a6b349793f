#include "credentials/credential_store.h"

#include <iostream>
#include <optional>
#include <string>
#include <utility>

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

// The vault's readable record, or nullopt (after printing why, unless there is no entry).
std::optional<StoredCredentials> load_from_vault(const StoreSeams& seams) {
  auto entry = seams.vault.open(KEYRING_SERVICE, KEYRING_USER);
  if (!entry) {
    print(seams, "Failed to access keyring: " + entry.error());
    return std::nullopt;
  }
  auto secret = (*entry)->read();
  if (!secret) {
    print(seams, "Failed to read from keyring: " + secret.error());
    return std::nullopt;
  }
  if (!*secret) return std::nullopt;
  auto record = parse_stored_credentials(**secret);
  if (!record) {
    print(seams, "Failed to parse credentials from keyring: " + record.error());
    return std::nullopt;
  }
  return std::move(*record);
}

std::optional<StoredCredentials> load_from_file(const StoreSeams& seams) {
  auto path = fallback_path();
  if (!path) {
    print(seams, "Failed to get fallback path: " + path.error());
    return std::nullopt;
  }
  if (!path_exists(*path)) return std::nullopt;
  auto text = read_text_file(*path);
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

// Success once the entry is gone, or when no vault can be reached to hold one.
Result<void> remove_from_vault(Vault& vault) {
  auto entry = vault.open(KEYRING_SERVICE, KEYRING_USER);
  if (!entry) return {};
  auto removed = (*entry)->remove();
  if (!removed) return std::move(removed).take_error();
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
  print(seams, "WARNING: Credentials stored in plaintext fallback file at: " + path->string());
  print(seams, "For better security, ensure the OS keyring service is available.");
  return CredentialLocation::kFallback;
}

}  // namespace

Result<std::filesystem::path> fallback_path() {
  auto folder = agent_data_dir();
  if (!folder) return std::move(folder).take_error();
  return *folder / FALLBACK_FILE_NAME;
}

LoadCredentialsResult load_credentials(const StoreSeams& seams) {
  // The vault wins whenever it holds a readable record; the file is then not looked at.
  if (auto record = load_from_vault(seams)) {
    return {std::move(record), CredentialLocation::kSecure};
  }
  if (auto record = load_from_file(seams)) {
    return {std::move(record), CredentialLocation::kFallback};
  }
  return {};
}

Result<CredentialLocation> save_credentials(const StoredCredentials& credentials,
                                            const StoreSeams& seams) {
  auto vault = save_to_vault(credentials, seams.vault);
  if (vault) {
    // A plaintext copy from an earlier fallback goes where possible. An older vault entry is
    // left alone by a fallback save, though: it still wins the next load.
    (void)remove_fallback_file();
    return CredentialLocation::kSecure;
  }
  print(seams, "Keyring storage failed, falling back to file: " + vault.error());
  return save_to_file(credentials, seams);
}

Result<void> clear_credentials(const StoreSeams& seams) {
  auto vault = remove_from_vault(seams.vault);
  (void)remove_fallback_file();
  if (!vault) return fail("Failed to delete credentials from keyring: " + vault.error());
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

// The credential vault: one secret text kept by the desktop's keyring under a (service, user)
// pair. Abstract, so the credential store can be tested against a double; system_vault() is real.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tallowfen {

// What deleting an entry did; a failure is the Result's error.
enum class VaultDeletion { kDeleted, kNoEntry };

// One entry of the vault, named by the (service, user) pair it was opened for. Every call
// answers within a few seconds and never asks the user anything; a failure is a description
// that never contains the secret.
class VaultEntry {
 public:
  virtual ~VaultEntry() = default;

  // The secret exactly as last written, or std::nullopt when no entry exists under the names.
  virtual Result<std::optional<std::string>> read() = 0;
  // Creates the entry or replaces its secret.
  virtual Result<void> write(std::string_view secret) = 0;
  // Deletes every copy of the entry, wherever the vault keeps one; fails while a copy is left (a
  // refused delete, a locked keyring that holds one).
  virtual Result<VaultDeletion> remove() = 0;
};

class Vault {
 public:
  virtual ~Vault() = default;

  // Fails only when no vault can be reached (no session bus, nobody serving the vault, nobody
  // answering in time): it is away, and whatever it holds can be neither read nor changed now. A
  // vault that answers but cannot be used (a locked keyring, say) opens, and its entry's calls
  // fail.
  virtual Result<std::unique_ptr<VaultEntry>> open(std::string_view service,
                                                   std::string_view user) = 0;
};

// The vault of the user's desktop session: the Secret Service on Linux.
std::unique_ptr<Vault> system_vault();

}  // namespace tallowfen

// A vault double for what a real Secret Service cannot be made to do on demand: hold a
// malformed record, fail a read or a delete with a given description.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/vault.h"

namespace tallowfen::testing {

class FakeVault final : public Vault {
 public:
  // The one entry's secret; nullopt when there is no entry.
  std::optional<std::string> secret;
  // A set error makes that call fail with it.
  std::optional<std::string> open_error, read_error, write_error, remove_error;
  std::string opened_service, opened_user;

  Result<std::unique_ptr<VaultEntry>> open(std::string_view service,
                                           std::string_view user) override {
    opened_service = service;
    opened_user = user;
    if (open_error) return fail(*open_error);
    return std::unique_ptr<VaultEntry>(std::make_unique<Entry>(*this));
  }

 private:
  class Entry final : public VaultEntry {
   public:
    explicit Entry(FakeVault& vault) : vault_(vault) {}
    Result<std::optional<std::string>> read() override {
      if (vault_.read_error) return fail(*vault_.read_error);
      return vault_.secret;
    }
    Result<void> write(std::string_view secret) override {
      if (vault_.write_error) return fail(*vault_.write_error);
      vault_.secret = std::string(secret);
      return {};
    }
    Result<VaultDeletion> remove() override {
      if (vault_.remove_error) return fail(*vault_.remove_error);
      if (!vault_.secret) return VaultDeletion::kNoEntry;
      vault_.secret.reset();
      return VaultDeletion::kDeleted;
    }

   private:
    FakeVault& vault_;
  };
};

}  // namespace tallowfen::testing

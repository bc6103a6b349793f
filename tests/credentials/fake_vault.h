// A vault double for what a real Secret Service cannot be made to do on demand: hold a
// malformed record, fail a read or a delete with a given description, or let another call of
// the store run between a read and what the reader does next.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/vault.h"

namespace tallowfen::testing {

class FakeVault final : public Vault {
 public:
  // The one entry's secret; nullopt when there is no entry.
  std::optional<std::string> secret;
  // A set error makes that call fail with it.
  std::optional<std::string> open_error, read_error, write_error, remove_error;
  std::string opened_service, opened_user;
  // Runs once, in the next read, after the secret was taken and before it is answered. Calls on
  // other threads may use the vault meanwhile: every call holds `mutex` while it looks at it.
  std::function<void()> after_read;
  std::mutex mutex;

  // An empty vault again, which answers every call.
  void reset() {
    std::lock_guard lock(mutex);
    secret.reset();
    open_error.reset();
    read_error.reset();
    write_error.reset();
    remove_error.reset();
    after_read = nullptr;
  }

  Result<std::unique_ptr<VaultEntry>> open(std::string_view service,
                                           std::string_view user) override {
    std::lock_guard lock(mutex);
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
      std::function<void()> hook;
      Result<std::optional<std::string>> answer = std::optional<std::string>();
      {
        std::lock_guard lock(vault_.mutex);
        if (vault_.read_error) return fail(*vault_.read_error);
        answer = vault_.secret;
        hook = std::exchange(vault_.after_read, nullptr);
      }
      if (hook) hook();
      return answer;
    }
    Result<void> write(std::string_view secret) override {
      std::lock_guard lock(vault_.mutex);
      if (vault_.write_error) return fail(*vault_.write_error);
      vault_.secret = std::string(secret);
      return {};
    }
    Result<VaultDeletion> remove() override {
      std::lock_guard lock(vault_.mutex);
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

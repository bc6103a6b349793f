// The mark a Forget leaves in the agent's data folder while the vault may still hold the entry it
// could not delete (the vault away, a refused delete): the time of the Forget and nothing secret.
// Until the vault is clear, a load ignores every record stored before it, so a key the user
// forgot never comes back with the vault.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "common/result.h"
#include "credentials/stored_credentials.h"
#include "credentials/stored_time.h"

namespace tallowfen {

inline constexpr std::string_view FORGET_MARK_FILE_NAME = "credentials-forgotten.json";
// The mark is a few dozen bytes; anything much larger is not one.
inline constexpr std::uint64_t MAX_FORGET_MARK_BYTES = 4096;

std::filesystem::path forget_mark_path(const std::filesystem::path& folder);

// The time of the Forget written in the mark's text, {"forgottenAt": "<RFC 3339 time>"}.
Result<StoredTime> parse_forget_mark(std::string_view text);

// When the mark's file was last written, for a mark whose text cannot be read: that is when its
// Forget happened. None when there is no such file.
std::optional<StoredTime> forget_mark_written_at(const std::filesystem::path& folder);

// Puts the mark of a Forget at `forgotten_at_millis` (since 1970) in place whole, owner-only,
// creating `folder` (owner-only) when missing.
Result<void> leave_forget_mark(const std::filesystem::path& folder,
                               std::int64_t forgotten_at_millis);

// Removes the mark when there is one.
Result<void> remove_forget_mark(const std::filesystem::path& folder);

// Whether `record` was stored after the Forget: a time that cannot be read is not.
bool stored_after(const StoredCredentials& record, StoredTime forgotten_at);

}  // namespace tallowfen

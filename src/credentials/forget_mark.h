// The mark a Forget leaves in the agent's data folder when the vault is away: the time of the
// Forget and nothing secret. Until the vault can be cleared, a load ignores every record stored
// before it, so a key the user forgot never comes back with the vault.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/result.h"
#include "credentials/stored_credentials.h"
#include "credentials/stored_time.h"

namespace tallowfen {

inline constexpr std::string_view FORGET_MARK_FILE_NAME = "credentials-forgotten.json";

// The time of the Forget, or none when `folder` holds no mark. A mark that cannot be read is an
// error: its caller cannot tell which records it covers.
Result<std::optional<StoredTime>> read_forget_mark(const std::filesystem::path& folder);

// Puts the mark {"forgottenAt": "<time>"} in place whole, owner-only, creating `folder` (owner-
// only) when missing.
Result<void> leave_forget_mark(const std::filesystem::path& folder, StoredTime forgotten_at);

// Removes the mark when there is one.
Result<void> remove_forget_mark(const std::filesystem::path& folder);

// Whether `record` was stored after the Forget: a time that cannot be read is not.
bool stored_after(const StoredCredentials& record, StoredTime forgotten_at);

}  // namespace tallowfen

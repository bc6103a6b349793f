// The mark a Forget leaves in the agent's data folder while the vault may still hold the entry it
// could not delete (the vault away, a refused delete). Where a copy is tells what it is, whatever
// the clocks said: a Forget removes the fallback file, and a save into the vault removes the mark,
// so while the mark stands the vault's copy is the forgotten one and a file was saved after it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace tallowfen {

inline constexpr std::string_view FORGET_MARK_FILE_NAME = "credentials-forgotten.json";

std::filesystem::path forget_mark_path(const std::filesystem::path& folder);

// Whether the mark stands in `folder`. What it holds does not matter, only that it is there.
bool forget_mark_stands(const std::filesystem::path& folder);

// Puts the mark in place whole, owner-only, creating `folder` (owner-only) when missing. It holds
// the time of the Forget, {"forgottenAt": "<RFC 3339 time>"}, for whoever looks, and nothing
// secret.
Result<void> leave_forget_mark(const std::filesystem::path& folder,
                               std::int64_t forgotten_at_millis);

// Removes the mark when there is one.
Result<void> remove_forget_mark(const std::filesystem::path& folder);

}  // namespace tallowfen

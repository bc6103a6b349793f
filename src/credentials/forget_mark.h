// The mark a Forget leaves in the agent's data folder before it deletes anything, naming what it
// covers: the vault's copy, and the fallback file as it stood, by a digest of its bytes. While the
// mark stands neither loads, so a Forget cut short at any step never brings back what it was
// forgetting; a file whose bytes differ was saved after the Forget and counts. The mark goes last.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tallowfen {

inline constexpr std::string_view FORGET_MARK_FILE_NAME = "credentials-forgotten.json";

// {"forgottenAt": "<RFC 3339 time>", "fallbackSha256": "<64 lower-case hex digits>"}. Nothing
// secret: the time is for whoever looks, and the digest names the file without holding its key.
struct ForgetMark {
  std::string forgotten_at;
  // The SHA-256 of the covered fallback file's text; none when the Forget found no file it could
  // read (one it cannot read cannot load either), as in every mark of earlier versions.
  std::optional<std::string> fallback_sha256;
};

std::filesystem::path forget_mark_path(const std::filesystem::path& folder);

// Whether a mark stands in `folder`, readable or not.
bool forget_mark_stands(const std::filesystem::path& folder);

// The mark in `folder`, none when there is none; an error when one stands but cannot be read or
// is not a mark.
Result<std::optional<ForgetMark>> read_forget_mark(const std::filesystem::path& folder);

// Whether `mark` covers a fallback file that holds `text`, as read_text_file reads it.
bool covers_fallback_text(const ForgetMark& mark, std::string_view text);

// A mark of a Forget at `forgotten_at_millis` that covers the vault's copy and, when given, a
// fallback file holding `fallback_text`.
ForgetMark forget_mark_at(std::int64_t forgotten_at_millis,
                          const std::optional<std::string>& fallback_text);

// Puts the mark in place whole and flushed, owner-only, creating `folder` (owner-only) when
// missing.
Result<void> leave_forget_mark(const std::filesystem::path& folder, const ForgetMark& mark);

// Removes the mark when there is one.
Result<void> remove_forget_mark(const std::filesystem::path& folder);

}  // namespace tallowfen

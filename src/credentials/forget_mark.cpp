/*
 * Reads, writes and removes the Forget mark file in a given folder. The mark is written by hand as
 * JSON and read back through the record layout below, so the key names in both places must agree.
 * A digest that is present but not lower-case hex makes the whole mark unreadable, while an absent
 * digest is accepted and then covers no file text. leave_forget_mark returns success only after
 * the folder is flushed, so a caller can delete what the mark covers right after it.
 */
#include "credentials/forget_mark.h"

#include <string>
#include <utility>

#include "common/time_text.h"
#include "json/json.h"
#include "json/record.h"
#include "platform/digest.h"
#include "platform/files.h"

namespace tallowfen {

// Key names must match those leave_forget_mark writes, or a mark it left could not be read back.
constexpr auto record_layout(json::RecordTag<ForgetMark>) {
  return json::layout("struct ForgetMark", json::field("forgottenAt", &ForgetMark::forgotten_at),
                      json::field("fallbackSha256", &ForgetMark::fallback_sha256));
}

namespace {

constexpr unsigned kFolderMode = 0700;
constexpr unsigned kFileMode = 0600;
// A mark is about a hundred bytes; anything much larger is not one.
constexpr std::uint64_t kMaxMarkBytes = 4096;

// Upper-case digits are refused because covers_fallback_text compares digests by exact string
// equality, so a digest in another case could never match.
bool is_sha256_hex(std::string_view text) {
  if (text.size() != SHA256_HEX_DIGITS) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::filesystem::path forget_mark_path(const std::filesystem::path& folder) {
  return folder / FORGET_MARK_FILE_NAME;
}

bool forget_mark_stands(const std::filesystem::path& folder) {
  return path_exists(forget_mark_path(folder));
}

Result<std::optional<ForgetMark>> read_forget_mark(const std::filesystem::path& folder) {
  const auto path = forget_mark_path(folder);
  auto text = read_text_file(path, kMaxMarkBytes);
  if (!text) {
    // A failed read means "no mark" only when the file is absent; a mark that stands but is too
    // large or unreadable is an error, never absence.
    if (!path_exists(path)) return std::optional<ForgetMark>();
    return std::move(text).take_error();
  }
  auto mark = json::read_record<ForgetMark>(*text);
  if (!mark) return std::move(mark).take_error();
  if (mark->fallback_sha256 && !is_sha256_hex(*mark->fallback_sha256)) {
    return fail("field `fallbackSha256` is not 64 lower-case hexadecimal digits");
  }
  return std::optional(std::move(*mark));
}

bool covers_fallback_text(const ForgetMark& mark, std::string_view text) {
  return mark.fallback_sha256 && *mark.fallback_sha256 == sha256_hex(text);
}

ForgetMark forget_mark_at(std::int64_t forgotten_at_millis,
                          const std::optional<std::string>& fallback_text) {
  // The time is kept as text, for whoever looks; no code here reads it back as a time.
  ForgetMark mark{utc_time_text(forgotten_at_millis), std::nullopt};
  if (fallback_text) mark.fallback_sha256 = sha256_hex(*fallback_text);
  return mark;
}

Result<void> leave_forget_mark(const std::filesystem::path& folder, const ForgetMark& mark) {
  // The folder is made first, since a Forget may run before any fallback file created it.
  if (auto made = create_directories(folder, kFolderMode); !made) return made;
  std::string text = "{\n  \"forgottenAt\": ";
  json::append_quoted(text, mark.forgotten_at);
  if (mark.fallback_sha256) {
    text += ",\n  \"fallbackSha256\": ";
    json::append_quoted(text, *mark.fallback_sha256);
  }
  text += "\n}";
  if (auto written = replace_file(forget_mark_path(folder), text, kFileMode); !written) {
    return written;
  }
  // What the Forget deletes next may only go once the mark is sure to outlast a power cut.
  return flush_folder(folder);
}

Result<void> remove_forget_mark(const std::filesystem::path& folder) {
  const auto path = forget_mark_path(folder);
  // A missing mark is success, so a repeated removal does not fail.
  if (!path_exists(path)) return {};
  return remove_file(path);
}

}  // namespace tallowfen

#include "credentials/forget_mark.h"

#include <string>

#include "json/record.h"
#include "platform/files.h"

namespace tallowfen {
namespace {

// The mark is a few dozen bytes; anything much larger is not one.
constexpr std::uint64_t kMaxMarkBytes = 4096;
constexpr unsigned kFolderMode = 0700;
constexpr unsigned kFileMode = 0600;

struct ForgetMark {
  std::string forgotten_at;
};

constexpr auto record_layout(json::RecordTag<ForgetMark>) {
  return json::layout("struct ForgetMark", json::field("forgottenAt", &ForgetMark::forgotten_at));
}

}  // namespace

Result<std::optional<StoredTime>> read_forget_mark(const std::filesystem::path& folder) {
  const auto path = folder / FORGET_MARK_FILE_NAME;
  if (!path_exists(path)) return std::optional<StoredTime>();
  auto text = read_text_file(path, kMaxMarkBytes);
  if (!text) return std::move(text).take_error();
  auto mark = json::read_record<ForgetMark>(*text);
  if (!mark) return std::move(mark).take_error();
  auto time = parse_stored_time(mark->forgotten_at);
  if (!time) return fail("`forgottenAt` is not an RFC 3339 time");
  return std::optional<StoredTime>(*time);
}

Result<void> leave_forget_mark(const std::filesystem::path& folder, StoredTime forgotten_at) {
  if (auto made = create_directories(folder, kFolderMode); !made) return made;
  return replace_file(folder / FORGET_MARK_FILE_NAME,
                      "{\n  \"forgottenAt\": \"" + stored_time_text(forgotten_at) + "\"\n}",
                      kFileMode);
}

Result<void> remove_forget_mark(const std::filesystem::path& folder) {
  const auto path = folder / FORGET_MARK_FILE_NAME;
  if (!path_exists(path)) return {};
  return remove_file(path);
}

bool stored_after(const StoredCredentials& record, StoredTime forgotten_at) {
  auto stored = parse_stored_time(record.stored_at);
  return stored && *stored > forgotten_at;
}

}  // namespace tallowfen

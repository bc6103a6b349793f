#include "credentials/forget_mark.h"

#include <chrono>
#include <string>
#include <system_error>

#include "common/time_text.h"
#include "json/record.h"
#include "platform/files.h"

namespace tallowfen {
namespace {

constexpr unsigned kFolderMode = 0700;
constexpr unsigned kFileMode = 0600;

struct ForgetMark {
  std::string forgotten_at;
};

constexpr auto record_layout(json::RecordTag<ForgetMark>) {
  return json::layout("struct ForgetMark", json::field("forgottenAt", &ForgetMark::forgotten_at));
}

}  // namespace

std::filesystem::path forget_mark_path(const std::filesystem::path& folder) {
  return folder / FORGET_MARK_FILE_NAME;
}

Result<StoredTime> parse_forget_mark(std::string_view text) {
  auto mark = json::read_record<ForgetMark>(text);
  if (!mark) return std::move(mark).take_error();
  auto time = parse_stored_time(mark->forgotten_at);
  if (!time) return fail("`forgottenAt` is not an RFC 3339 time");
  return *time;
}

std::optional<StoredTime> forget_mark_written_at(const std::filesystem::path& folder) {
  using namespace std::chrono;
  std::error_code error;
  const auto written = std::filesystem::last_write_time(forget_mark_path(folder), error);
  if (error) return std::nullopt;
  const auto since_epoch = file_clock::to_sys(written).time_since_epoch();
  const auto whole = floor<seconds>(since_epoch);
  return StoredTime{whole.count(), static_cast<std::uint32_t>(
                                       duration_cast<nanoseconds>(since_epoch - whole).count())};
}

Result<void> leave_forget_mark(const std::filesystem::path& folder,
                               std::int64_t forgotten_at_millis) {
  if (auto made = create_directories(folder, kFolderMode); !made) return made;
  return replace_file(forget_mark_path(folder),
                      "{\n  \"forgottenAt\": \"" + utc_time_text(forgotten_at_millis) + "\"\n}",
                      kFileMode);
}

Result<void> remove_forget_mark(const std::filesystem::path& folder) {
  const auto path = forget_mark_path(folder);
  if (!path_exists(path)) return {};
  return remove_file(path);
}

bool stored_after(const StoredCredentials& record, StoredTime forgotten_at) {
  auto stored = parse_stored_time(record.stored_at);
  return stored && *stored > forgotten_at;
}

}  // namespace tallowfen

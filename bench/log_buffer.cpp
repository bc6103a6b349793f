/*
 * Loads a whole file into one heap buffer reused across calls, and zeroes the padding after its
 * bytes.
 */
#include "log_buffer.h"

#include <algorithm>
#include <cstring>

#include "platform/files.h"

namespace tallowfen::bench {

Result<std::string_view> LogBuffer::read(const std::filesystem::path& path) {
  auto file = ReadOnlyFile::open(path);
  if (!file) return std::move(file).take_error();
  auto size = file->size();
  if (!size) return std::move(size).take_error();
  // The buffer only grows, and each read overwrites it, so a view from an earlier read shows the
  // new file's bytes or dangles after a regrow.
  if (*size + kPadding > capacity_) {
    capacity_ = static_cast<std::size_t>(*size) + kPadding;
    bytes_ = std::make_unique_for_overwrite<char[]>(capacity_);
  }
  constexpr std::size_t kReadSize = 4 << 20;
  std::size_t filled = 0;
  while (filled < *size) {
    auto got = file->read(bytes_.get() + filled, std::min<std::size_t>(kReadSize, *size - filled));
    if (!got) return std::move(got).take_error();
    if (*got == 0) return fail(path.string() + " became shorter while it was read");
    filled += *got;
  }
  std::memset(bytes_.get() + filled, 0, kPadding);
  return std::string_view(bytes_.get(), filled);
}

}  // namespace tallowfen::bench

// A whole log in memory, followed by zero padding (simdjson's parser may read up to 64 bytes past
// a document). The buffer is kept between reads, so reading the file again faults in no fresh
// pages (some 15 to 20 µs each on a shared virtual machine, which a benchmark would measure).
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>

#include "common/result.h"

namespace tallowfen::bench {

class LogBuffer {
 public:
  static constexpr std::size_t kPadding = 64;

  // Reads the whole file into the buffer in large reads, as a program that loads a file at once
  // does; the view holds the file's bytes, and kPadding zero bytes follow it.
  Result<std::string_view> read(const std::filesystem::path& path);

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t capacity_ = 0;
};

}  // namespace tallowfen::bench

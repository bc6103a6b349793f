#include "ingest/line_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/utf8.h"

namespace tallowfen {
namespace {

constexpr std::size_t kKeptCapacity = 16 * 1024 * 1024;

}  // namespace

bool Line::valid_utf8() const {
  return is_valid_utf8(bytes);
}

std::string_view Line::content() const {
  std::string_view text = bytes;
  if (!ends_with_newline) return text;
  text.remove_suffix(1);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return text;
}

void LineReader::Free::operator()(char* p) const {
  std::free(p);
}

LineReader::LineReader(ReadOnlyFile& file, std::size_t read_size, std::uint64_t max_line)
    : file_(file),
      read_size_(std::max<std::size_t>(read_size, 1)),
      start_size_(4 * read_size_),
      max_line_(std::max<std::uint64_t>(max_line, 1)) {}

Error LineReader::out_of_memory() {
  out_of_memory_ = true;
  return Error{"memory ran out while reading a line of " + std::to_string(end_ - begin_) +
               " bytes or more"};
}

Result<std::optional<Line>> LineReader::next() {
  begin_ += given_;
  given_ = 0;
  out_of_memory_ = false;
  if (!buffer_) {
    buffer_.reset(static_cast<char*>(std::malloc(start_size_)));
    if (!buffer_) return out_of_memory();
    capacity_ = start_size_;
  }
  if (passing_over_) return pass_over_line();
  std::size_t scanned = begin_;  // no '\n' in [begin_, scanned)
  for (;;) {
    const char* data = buffer_.get();
    if (const void* newline = std::memchr(data + scanned, '\n', end_ - scanned)) {
      given_ = static_cast<std::size_t>(static_cast<const char*>(newline) + 1 - (data + begin_));
      return give(true);
    }
    scanned = end_;
    if (end_of_file_) {
      given_ = end_ - begin_;
      if (given_ == 0) return std::optional<Line>();
      return give(false);
    }
    if (end_ - begin_ >= max_line_) return pass_over_line();
    if (auto filled = fill(scanned); !filled) return std::move(filled).take_error();
  }
}

// The line of given_ bytes at begin_; only its length when it is longer than a line may be (it
// can be whole in the buffer when one read brought it).
std::optional<Line> LineReader::give(bool ends_with_newline) const {
  if (given_ > max_line_) return Line{{}, ends_with_newline, given_};
  return Line{std::string_view(buffer_.get() + begin_, given_), ends_with_newline};
}

// Reads once more after the bytes in the buffer, making room first.
Result<void> LineReader::fill(std::size_t& scanned) {
  if (capacity_ - end_ < read_size_ && begin_ > 0) {
    // The end of the buffer is reached: the unfinished line moves to the front, once for many
    // reads.
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    scanned -= begin_;
    begin_ = 0;
  }
  if (end_ == capacity_) {
    // The unfinished line fills the buffer: double it, up to what the longest line kept needs.
    // realloc can move large blocks by remapping pages instead of copying them.
    const std::size_t bigger =
        static_cast<std::size_t>(std::min<std::uint64_t>(2 * capacity_, max_line_ + read_size_));
    char* grown = static_cast<char*>(std::realloc(buffer_.get(), bigger));
    if (grown == nullptr) return out_of_memory();
    buffer_.release();
    buffer_.reset(grown);
    capacity_ = bigger;
  }
  auto got = file_.read(buffer_.get() + end_, std::min(capacity_ - end_, read_size_));
  if (!got) return std::move(got).take_error();
  if (*got == 0) end_of_file_ = true;
  end_ += *got;
  return {};
}

// The line in the buffer is longer than a line may be: its bytes are dropped as they are read,
// up to its line end, and only its length is given. After a failed read the next call goes on
// passing over the same line.
Result<std::optional<Line>> LineReader::pass_over_line() {
  if (!passing_over_) {
    passing_over_ = end_ - begin_;
    begin_ = end_ = 0;
    shrink();
  }
  for (;;) {
    auto got = file_.read(buffer_.get(), std::min(capacity_, read_size_));
    if (!got) return std::move(got).take_error();
    const std::uint64_t length = *passing_over_;
    if (*got == 0) {
      end_of_file_ = true;
      passing_over_.reset();
      return std::optional<Line>(Line{{}, false, length});
    }
    if (const void* newline = std::memchr(buffer_.get(), '\n', *got)) {
      const auto taken =
          static_cast<std::size_t>(static_cast<const char*>(newline) + 1 - buffer_.get());
      begin_ = taken;
      end_ = *got;
      passing_over_.reset();
      return std::optional<Line>(Line{{}, true, length + taken});
    }
    *passing_over_ += *got;
  }
}

void LineReader::release_line() {
  begin_ += given_;
  given_ = 0;
  // A buffer of a few megabytes is kept for the next long line: growing one again costs more
  // than the memory it holds.
  if (capacity_ > kKeptCapacity) shrink();
}

// Goes back to the starting size, keeping the bytes read after the line given last. They came
// with the read that ended that line: at most one read.
void LineReader::shrink() {
  if (capacity_ <= start_size_) return;
  const std::size_t rest = end_ - begin_;
  const std::size_t size = std::max(start_size_, rest);
  char* smaller = static_cast<char*>(std::malloc(size));
  if (smaller == nullptr) return;  // keep the big buffer; nothing is lost
  std::memcpy(smaller, buffer_.get() + begin_, rest);
  buffer_.reset(smaller);
  capacity_ = size;
  begin_ = 0;
  end_ = rest;
}

}  // namespace tallowfen

#include "ingest/line_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/utf8.h"

namespace tallowfen {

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

LineReader::LineReader(ReadOnlyFile& file, std::size_t capacity)
    : file_(file), capacity_(std::max<std::size_t>(capacity, 1)), read_size_(capacity_) {
  buffer_.reset(static_cast<char*>(std::malloc(capacity_)));
  if (!buffer_) throw std::bad_alloc();
}

Result<std::optional<Line>> LineReader::next() {
  begin_ += given_;
  given_ = 0;
  std::size_t scanned = begin_;  // no '\n' in [begin_, scanned)
  for (;;) {
    const char* data = buffer_.get();
    if (const void* newline = std::memchr(data + scanned, '\n', end_ - scanned)) {
      given_ = static_cast<const char*>(newline) + 1 - (data + begin_);
      break;
    }
    scanned = end_;
    if (end_of_file_) {
      given_ = end_ - begin_;
      break;
    }
    make_room(scanned);
    auto got = file_.read(buffer_.get() + end_, std::min(capacity_ - end_, read_size_));
    if (!got) return std::move(got).take_error();
    if (*got == 0) end_of_file_ = true;
    end_ += *got;
  }
  if (given_ == 0) return std::optional<Line>();
  std::string_view bytes(buffer_.get() + begin_, given_);
  return std::optional<Line>(Line{bytes, bytes.back() == '\n', is_valid_utf8(bytes)});
}

void LineReader::release_line() {
  begin_ += given_;
  given_ = 0;
  // Lines up to a megabyte or so are not worth giving memory back for.
  if (capacity_ <= 16 * read_size_) return;
  // What follows the line came with the read that ended it: at most one read.
  const std::size_t rest = end_ - begin_;
  char* smaller = static_cast<char*>(std::malloc(std::max(read_size_, rest)));
  if (smaller == nullptr) return;  // keep the big buffer; nothing is lost
  std::memcpy(smaller, buffer_.get() + begin_, rest);
  buffer_.reset(smaller);
  capacity_ = std::max(read_size_, rest);
  begin_ = 0;
  end_ = rest;
}

// Moves the unfinished line to the front of the buffer, then doubles the buffer when that leaves
// less than half of it free. Each byte moves at most once (a line that spans several reads is at
// the front after the first), growing costs no more than the line itself, and as reads are at
// most read_size_ bytes, the buffer's used part never exceeds the longest line plus one read:
// memory follows the longest line, whatever the buffer grew to.
void LineReader::make_room(std::size_t& scanned) {
  if (begin_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    scanned -= begin_;
    begin_ = 0;
  }
  if (capacity_ - end_ >= capacity_ / 2 && end_ < capacity_) return;
  // realloc can move large blocks by remapping pages instead of copying them.
  char* bigger = static_cast<char*>(std::realloc(buffer_.get(), capacity_ * 2));
  if (bigger == nullptr) throw std::bad_alloc();
  buffer_.release();
  buffer_.reset(bigger);
  capacity_ *= 2;
}

}  // namespace tallowfen

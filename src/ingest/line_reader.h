// Reads a log file one line at a time, with exact byte counts, so that the sources can keep
// read positions that always fall at the start of a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "common/result.h"
#include "platform/files.h"

namespace tallowfen {

// The read size log reading is built around: a reader's buffer starts at eight of these and
// grows only to fit a longer line.
inline constexpr std::size_t READ_BUFFER_SIZE = 8192;

// One line as read: the bytes up to and including the next '\n', or up to the end of the file
// when no '\n' follows.
struct Line {
  std::string_view bytes;  // valid until the reader's next call
  bool ends_with_newline;
  bool valid_utf8;  // all of `bytes`, the line end included

  // The bytes this line takes in the file; a read position moves by this much to pass it.
  std::uint64_t length() const { return bytes.size(); }
  // The line without its line end: a final "\n", and a "\r" right before that "\n".
  std::string_view content() const;
};

// Gives the lines of a file from its current read position on. A line without '\n' is the
// last one the reader gives: after it the reader reports the end, even if the file has grown
// meanwhile, so a caller that does not count an unfinished last line never skips bytes.
// Lines of any length work: one buffer, grown to fit the longest line and reused; reads ask for
// at most the starting capacity, so the memory in use stays near the longest line.
class LineReader {
 public:
  explicit LineReader(ReadOnlyFile& file, std::size_t capacity = 8 * READ_BUFFER_SIZE);

  // The next line, none at the end of the file, or the error of a failed read (after which a
  // new call tries again from the same place).
  Result<std::optional<Line>> next();

  // Says the line given last is no longer needed (its bytes become invalid). A buffer that grew
  // for a long line then goes back to the starting capacity, so the caller can work on what it
  // made of that line without the line's memory still held.
  void release_line();

 private:
  struct Free {
    void operator()(char* p) const;
  };
  void make_room(std::size_t& scanned);

  ReadOnlyFile& file_;
  std::unique_ptr<char, Free> buffer_;  // from malloc, so that growing can use realloc
  std::size_t capacity_;
  std::size_t read_size_;  // the most one read asks for: the starting capacity
  std::size_t begin_ = 0;  // first byte not yet given out
  std::size_t end_ = 0;    // end of the bytes read into the buffer
  std::size_t given_ = 0;  // length of the line given out last, dropped at the next call
  bool end_of_file_ = false;
};

}  // namespace tallowfen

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

// The unit of log reading: by default a reader asks the file for 32 of these at a time.
inline constexpr std::size_t READ_BUFFER_SIZE = 8192;
inline constexpr std::size_t DEFAULT_READ_SIZE = 32 * READ_BUFFER_SIZE;

// The longest line a reader keeps. A longer line is read through without being kept, so no log
// can make the program hold more than this for one line, whatever the files hold.
inline constexpr std::uint64_t MAX_LINE_BYTES = 256ull * 1024 * 1024;

// One line as read: the bytes up to and including the next '\n', or up to the end of the file
// when no '\n' follows.
struct Line {
  std::string_view bytes;  // valid until the reader's next call; empty for a line passed over
  bool ends_with_newline;
  // The length of a line longer than the reader keeps (its bytes were read and dropped); 0 for
  // every line whose bytes are given.
  std::uint64_t passed_over = 0;

  bool oversized() const { return passed_over != 0; }
  // The bytes this line takes in the file; a read position moves by this much to pass it.
  std::uint64_t length() const { return oversized() ? passed_over : bytes.size(); }
  // Whether all of `bytes`, the line end included, is UTF-8 (checked when asked: the JSON reader
  // checks the text of every line it accepts anyway).
  bool valid_utf8() const;
  // The line without its line end: a final "\n", and a "\r" right before that "\n".
  std::string_view content() const;
};

// Gives the lines of a file from its current read position on. A line without '\n' is the
// last one the reader gives: after it the reader reports the end, even if the file has grown
// meanwhile, so a caller that does not count an unfinished last line never skips bytes.
// The file is read `read_size` bytes at a time into a buffer of several reads, which grows only
// to fit a longer line (up to `max_line` bytes); the bytes of an unfinished line move to the
// front of the buffer only when its end is reached, not before each read.
class LineReader {
 public:
  explicit LineReader(ReadOnlyFile& file, std::size_t read_size = DEFAULT_READ_SIZE,
                      std::uint64_t max_line = MAX_LINE_BYTES);

  // The next line, none at the end of the file, or the error of a failed read (after which a
  // new call tries again from the same place). Running out of memory is such an error.
  Result<std::optional<Line>> next();
  // Whether the last failed next() failed because memory ran out rather than the file.
  bool ran_out_of_memory() const { return out_of_memory_; }

  // Says the line given last is no longer needed (its bytes become invalid). A buffer that grew
  // past 16 MiB for a long line then goes back to its starting size, so the caller can work on
  // what it made of that line without the line's memory still held; a smaller one is kept for the
  // next long line.
  void release_line();

 private:
  struct Free {
    void operator()(char* p) const;
  };
  std::optional<Line> give(bool ends_with_newline) const;
  Result<void> fill(std::size_t& scanned);
  Error out_of_memory();
  Result<std::optional<Line>> pass_over_line();
  void shrink();

  ReadOnlyFile& file_;
  std::size_t read_size_;   // the most one read asks for
  std::size_t start_size_;  // the buffer's size when no long line needs more
  std::uint64_t max_line_;
  std::unique_ptr<char, Free> buffer_;  // from malloc, so that growing can use realloc
  std::size_t capacity_ = 0;
  std::size_t begin_ = 0;  // first byte not yet given out
  std::size_t end_ = 0;    // end of the bytes read into the buffer
  std::size_t given_ = 0;  // length of the line given out last, dropped at the next call
  bool end_of_file_ = false;
  bool out_of_memory_ = false;
  // The bytes read so far of a line being passed over, while it is.
  std::optional<std::uint64_t> passing_over_;
};

}  // namespace tallowfen

// A few megabytes of text that looks like what coding assistants log (prose, code with quotes,
// backslashes and tabs, some non-ASCII), from which the log generator cuts its texts cheaply.
#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <string_view>

namespace tallowfen::bench {

class TextPool {
 public:
  // Built from a fixed seed: every run of the generator sees the same pool.
  TextPool();

  // About `length` bytes of the pool starting at a random place; both ends fall on character
  // boundaries. Longer requests than the pool are served by joining several pieces.
  std::string slice(std::mt19937_64& random, std::size_t length) const;
  // One word or short phrase (file names, tool names, branch names).
  std::string_view word(std::mt19937_64& random) const;

 private:
  std::string text_;
};

}  // namespace tallowfen::bench

#include "ingest/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace tallowfen {
namespace {

// The code point of a well-formed sequence of `length` bytes.
char32_t decode(const unsigned char* p, std::size_t length) {
  if (length == 1) return p[0];
  char32_t c = p[0] & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (p[i] & 0x3F);
  return c;
}

bool is_continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

}  // namespace

bool is_white_space(char32_t c) {
  if (c >= 0x2000 && c <= 0x200A) return true;
  constexpr char32_t kOthers[] = {0x09, 0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                  0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  return std::ranges::find(kOthers, c) != std::end(kOthers);
}

std::string_view trim_white_space(std::string_view text) {
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = begin + text.size();
  while (begin < end) {
    const std::size_t length = utf8_sequence_length(begin, end);
    if (length == 0 || !is_white_space(decode(begin, length))) break;
    begin += length;
  }
  while (begin < end) {
    const unsigned char* start = end - 1;
    while (start > begin && end - start < 4 && is_continuation(*start)) --start;
    const std::size_t length = utf8_sequence_length(start, end);
    if (length != static_cast<std::size_t>(end - start) || !is_white_space(decode(start, length))) {
      break;
    }
    end = start;
  }
  return {reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin)};
}

bool is_blank(std::string_view text) {
  return trim_white_space(text).empty();
}

std::pair<std::string, bool> truncate_text(std::string_view text) {
  // Each character starts with exactly one byte that is not a continuation byte. Whole words of
  // eight bytes are counted at once while they cannot reach the limit.
  std::size_t characters = 0;
  std::size_t i = 0;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  while (text.size() - i >= 8 && characters + 8 <= MAX_TEXT_CHARS) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    const std::uint64_t continuations = word & ~(word << 1) & kHigh;  // 10xxxxxx
    // One per continuation byte, summed by a multiplication (the baseline x86-64 has no popcnt).
    const std::uint64_t ones = continuations >> 7;
    characters += 8 - static_cast<std::size_t>((ones * 0x0101010101010101ull) >> 56);
    i += 8;
  }
  for (; i < text.size(); ++i) {
    if (is_continuation(static_cast<unsigned char>(text[i]))) continue;
    if (characters == MAX_TEXT_CHARS) return {std::string(text.substr(0, i)), true};
    ++characters;
  }
  return {std::string(text), false};
}

}  // namespace tallowfen

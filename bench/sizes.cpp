/*
 * Reads byte counts and "--name=value" flags from the benchmark programs' command lines.
 */
#include "sizes.h"

#include <charconv>

namespace tallowfen::bench {

// Digits first (no sign or space), then nothing or one upper-case K, M or G as a power of 1024:
// "64M" gives 64 << 20 = 67,108,864, while "64m", "64MB" or "M" give nothing.
std::optional<std::uint64_t> parse_size(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  std::string_view suffix(end, text.data() + text.size() - end);
  if (suffix.empty()) return value;
  if (suffix.size() != 1) return std::nullopt;
  switch (suffix[0]) {
    case 'K':
      return value << 10;
    case 'M':
      return value << 20;
    case 'G':
      return value << 30;
    default:
      return std::nullopt;
  }
}

// "--seed=5" with name "seed" gives "5"; "--seedx=5" and a bare "--seed" give nothing.
std::optional<std::string_view> flag_value(std::string_view arg, std::string_view name) {
  if (!arg.starts_with("--") || arg.substr(2).substr(0, name.size()) != name) return std::nullopt;
  std::string_view rest = arg.substr(2 + name.size());
  if (!rest.starts_with('=')) return std::nullopt;
  return rest.substr(1);
}

}  // namespace tallowfen::bench

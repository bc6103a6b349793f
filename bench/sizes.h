// Byte counts as the benchmark programs take them on the command line: a number with an
// optional binary suffix (K, M, G), so "64M" is 64 MiB.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tallowfen::bench {

std::optional<std::uint64_t> parse_size(std::string_view text);

// The value of "--name=value" when `arg` is that flag.
std::optional<std::string_view> flag_value(std::string_view arg, std::string_view name);

}  // namespace tallowfen::bench

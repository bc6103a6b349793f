// The SHA-256 digest of some bytes, from the platform's own library: how the program tells one
// content from another without keeping the content itself.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tallowfen {

inline constexpr std::size_t SHA256_HEX_DIGITS = 64;

// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace tallowfen

// Text helpers both log sources share: Unicode white space (trimming, the blank test), UTF-8
// validation, and truncate_text, which cuts long texts before they are sent.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "common/utf8.h"  // is_valid_utf8

namespace tallowfen {

// The most characters (Unicode scalar values) that truncate_text keeps.
inline constexpr std::size_t MAX_TEXT_CHARS = 20000;

// The characters with the Unicode White_Space property: tab, LF, VT, FF, CR, space, U+0085,
// U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t c);

// `text` without white space at either end. Trimming stops at bytes that are not UTF-8.
std::string_view trim_white_space(std::string_view text);

// Empty, or nothing but white space.
bool is_blank(std::string_view text);

// The first MAX_TEXT_CHARS characters of a UTF-8 text and true when it had more; otherwise a
// copy of the whole text and false. The cut falls on a character boundary; nothing is appended.
std::pair<std::string, bool> truncate_text(std::string_view text);

}  // namespace tallowfen

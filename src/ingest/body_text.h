// The text of an error answer's body, as error texts quote it: decoded from the charset that
// the Content-Type header names, UTF-8 when it names none or an unknown one.
#pragma once

#include <string>
#include <string_view>

namespace tallowfen {

// Malformed bytes become U+FFFD (one per maximal ill-formed subsequence in UTF-8).
std::string decode_body_text(std::string_view body, std::string_view content_type);

// `bytes` as UTF-8 with every maximal ill-formed subsequence replaced by U+FFFD (one per run,
// where lossy_utf8_per_byte in common/utf8.h puts one per byte).
std::string utf8_lossy(std::string_view bytes);

// The charset parameter of a Content-Type value, lower-cased and unquoted; empty when absent.
std::string charset_of(std::string_view content_type);

}  // namespace tallowfen

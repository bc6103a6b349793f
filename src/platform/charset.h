// Text in a named charset turned into UTF-8 by the system's converters, so that error answers in
// any charset a server names can be quoted; the set of charsets known is the system's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tallowfen {

// `bytes` decoded from `charset` (a label such as "windows-1252" or "shift_jis") into UTF-8, with
// U+FFFD for each byte that is not valid there and for a sequence cut short at the end; nullopt
// when the system knows no charset by that label.
std::optional<std::string> convert_to_utf8(std::string_view bytes, const std::string& charset);

}  // namespace tallowfen

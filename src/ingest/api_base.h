// The server the sync loops post to when the stored record names none. It is fixed when the
// program is built (CMake's TALLOWFEN_DEFAULT_API_BASE, which the page is built with too).
#pragma once

#include <string_view>

namespace tallowfen {

extern const std::string_view DEFAULT_API_BASE;

}  // namespace tallowfen

// The URL opener facility: its command `plugin:opener|open_url` hands a URL inside the granted
// scope to the system's default application, and its page script sends qualifying link clicks
// there instead of navigating the window.
#pragma once

#include <string_view>

#include "shell/facility.h"

namespace tallowfen::shell {

// The facility with its default options (the link-click script included).
Facility url_opener();

// The refusal for a URL outside the scope; the URL itself is not repeated.
inline constexpr std::string_view kUrlNotAllowed =
    "Not allowed to open this URL: it matches none of the URL opener's allowed patterns";

}  // namespace tallowfen::shell

// Where the shell's window may go: it shows only pages of the shell's own origin. A clicked link
// to the web, mail or a phone number goes to the URL opener instead; everything else is refused.
#pragma once

#include <string>
#include <string_view>

#include "shell/facility.h"
#include "shell/routing.h"

namespace tallowfen::shell {

enum class NavigationVerdict {
  load,       // a page of the shell's own origin
  open_link,  // a clicked link to http, https, mailto or tel: hand it to the URL opener
  refuse,
};

// Judges a navigation of the window or of any frame in it to `uri`; `link_click` tells whether
// the user clicked a link to start it.
NavigationVerdict judge_navigation(std::string_view uri, bool link_click);

// Hands a clicked link to the URL opener as the page's own "plugin:opener|open_url" call would,
// under the same grants and scope; a refusal or a failure leaves the window as it is.
void open_link_with_opener(const Router& router, const CallOrigin& origin, WindowControl& window,
                           UriLauncher& launcher, std::string url);

}  // namespace tallowfen::shell

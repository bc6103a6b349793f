#include "shell/navigation.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "shell/asset_server.h"

namespace tallowfen::shell {
namespace {

// The schemes whose links the URL opener serves (its scope still decides each URL).
constexpr std::array<std::string_view, 4> kLinkSchemes = {"http:", "https:", "mailto:", "tel:"};

bool has_link_scheme(std::string_view uri) {
  std::size_t colon = uri.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme(uri.substr(0, colon + 1));
  std::ranges::transform(scheme, scheme.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::ranges::find(kLinkSchemes, scheme) != kLinkSchemes.end();
}

}  // namespace

NavigationVerdict judge_navigation(std::string_view uri, bool link_click) {
  if (is_local_uri(uri)) return NavigationVerdict::load;
  if (link_click && has_link_scheme(uri)) return NavigationVerdict::open_link;
  return NavigationVerdict::refuse;
}

void open_link_with_opener(const Router& router, const CallOrigin& origin, WindowControl& window,
                           UriLauncher& launcher, std::string url) {
  std::string name = "plugin:opener|open_url";
  PageCommand command{name, json::Value{{"url", std::move(url)}},
                      CommandAnswer(name, [](CommandOutcome) {})};
  route_page_command(router, command, origin, window, launcher);
}

}  // namespace tallowfen::shell

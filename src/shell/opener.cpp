#include "shell/opener.h"

#include <algorithm>

#include "shell/grants.h"

namespace tallowfen::shell {
namespace {

// A primary click without Meta or Alt on a link whose target is "_blank" (or with Ctrl or Shift
// held) and whose scheme the opener serves goes to the opener, unless the page already
// prevented the click's default action.
constexpr std::string_view kLinkClickScript = R"js((() => {
  const bridge = window.__TALLOWFEN_BRIDGE__;
  if (bridge === undefined) return;
  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  const linkOf = (event) => {
    const path = typeof event.composedPath === 'function' ? event.composedPath() : [event.target];
    return path.find((node) => node instanceof HTMLAnchorElement && node.hasAttribute('href'));
  };
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = linkOf(event);
    if (link === undefined) return;
    if (link.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try { url = new URL(link.href, document.baseURI); } catch { return; }
    if (!schemes.includes(url.protocol)) return;
    event.preventDefault();
    bridge.invoke('plugin:opener|open_url', { url: url.href }).catch((error) => {
      console.error('Failed to open link:', error);
    });
  });
})();
)js";

// Control characters and spaces never belong in a URL handed to another program.
bool plain_url_text(std::string_view url) {
  return !url.empty() && std::none_of(url.begin(), url.end(), [](char c) {
    return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f;
  });
}

bool handle_opener(FacilityCall& call) {
  if (call.command != "open_url") return false;
  auto url = string_argument(call.page, "url");
  if (!url) {
    call.page.answer.reject(url.error());
    return true;
  }
  if (!plain_url_text(*url) || !in_scope(call.grant, *url)) {
    call.page.answer.reject(std::string(kUrlNotAllowed));
    return true;
  }
  CommandAnswer answer = call.page.answer;
  call.launcher.launch(*url, [answer](Result<void> launched) {
    if (launched) {
      answer.resolve(nullptr);
    } else {
      answer.reject("Failed to open URL: " + launched.error());
    }
  });
  return true;
}

}  // namespace

Facility url_opener() {
  return Facility{"opener", {std::string(kLinkClickScript)}, handle_opener};
}

}  // namespace tallowfen::shell

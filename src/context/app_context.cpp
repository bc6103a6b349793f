/*
 * Turns the generated constant ContextData into an AppContext. It parses the version and the
 * development URL first and returns their error unchanged if either fails. It then copies the
 * views into owned strings and vectors. The asset table and the icon pixels stay spans into the
 * generated data. parse_number is the one strict decimal reader behind both parsers.
 */
#include "context/app_context.h"

#include <charconv>
#include <string>
#include <vector>

#include "context/generated_data.h"

namespace tallowfen::generated {
namespace {

std::vector<std::string> to_strings(Texts texts) {
  return {texts.begin(), texts.end()};
}

// A decimal number without sign or leading zeros (except "0" itself).
bool parse_number(std::string_view text, std::uint64_t& out) {
  // Rejects the empty text and forms such as "01"; a lone "0" passes because the leading-zero
  // check needs at least two characters.
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // Requiring the parse to reach the end rejects trailing text such as "1a". Values above the
  // uint64 range come back as an error code.
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion v;
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  std::string_view rest = text;
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = i < 2 ? rest.find('.') : rest.size();
    if (dot == std::string_view::npos || !parse_number(rest.substr(0, dot), *parts[i])) {
      return fail("invalid version: expected MAJOR.MINOR.PATCH");
    }
    rest = i < 2 ? rest.substr(dot + 1) : std::string_view();
  }
  return v;
}

Result<DevServerUrl> parse_dev_server_url(std::string_view text) {
  DevServerUrl url;
  std::size_t colon = text.find("://");
  if (colon == std::string_view::npos) return fail("invalid development URL: no scheme");
  url.scheme = text.substr(0, colon);
  if (url.scheme != "http" && url.scheme != "https") {
    return fail("invalid development URL: scheme must be http or https");
  }
  std::string_view rest = text.substr(colon + 3);
  std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  url.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  // The last colon marks the port. With no colon, the substr keeps the whole authority as the
  // host, and the scheme's default port set below stays.
  std::size_t port_colon = authority.rfind(':');
  std::string_view host = authority.substr(0, port_colon);
  url.port = url.scheme == "https" ? 443 : 80;
  if (port_colon != std::string_view::npos) {
    std::uint64_t port = 0;
    // Ports of 0 or above 65535 are refused here, so the narrowing cast below never truncates.
    if (!parse_number(authority.substr(port_colon + 1), port) || port == 0 || port > 65535) {
      return fail("invalid development URL: bad port");
    }
    url.port = static_cast<std::uint16_t>(port);
  }
  if (host.empty()) return fail("invalid development URL: no host");
  url.host = host;
  return url;
}

Result<AppContext> assemble_app_context(const ContextData& data) {
  auto version = parse_semantic_version(data.version);
  if (!version) return std::move(version).take_error();
  auto dev_url = parse_dev_server_url(data.dev_url);
  if (!dev_url) return std::move(dev_url).take_error();

  AppContext c;
  c.product_name = data.product_name;
  c.version = data.version;
  c.semantic_version = *version;
  c.identifier = data.identifier;
  c.package = PackageInfo{std::string(data.product_name), *version, std::string(data.authors),
                          std::string(data.description), std::string(data.package_name)};
  for (const Window& w : data.windows) {
    WindowConfig window;
    window.label = w.label;
    window.url = w.url;
    window.title = w.title;
    window.width = w.width;
    window.height = w.height;
    // Zero in the generated data means no minimum, so the optional stays empty instead of holding
    // 0.
    if (w.min_width > 0) window.min_width = w.min_width;
    if (w.min_height > 0) window.min_height = w.min_height;
    window.resizable = w.resizable;
    c.windows.push_back(std::move(window));
  }
  c.page_source = PageSource{std::string(data.frontend_dist), std::move(*dev_url)};
  c.bundle_icons = to_strings(data.bundle_icons);
  if (data.has_csp) c.security.csp = std::string(data.csp);
  c.security.with_global_api = data.with_global_api;
  for (const Grant& g : data.grants) {
    // One grant without a window pattern fails the whole context, and grants already pushed are
    // discarded with it.
    if (g.windows.empty()) return fail("grant without a window pattern");
    c.grants.push_back(CommandGrant{std::string(g.command), to_strings(g.windows), g.local_only,
                                    to_strings(g.scope_allow), to_strings(g.scope_deny)});
  }
  for (const Permission& p : data.permission_catalogue) {
    c.permission_catalogue.push_back(PermissionEntry{std::string(p.id), to_strings(p.commands)});
  }
  c.assets = EmbeddedAssets(data.assets, data.global_script_hashes);
  // The product is computed in size_t, not 32-bit arithmetic. A 32 by 32 icon needs exactly 4096
  // bytes.
  if (data.window_icon_rgba.size() !=
      std::size_t{data.window_icon_width} * data.window_icon_height * 4) {
    return fail("window icon size does not match its pixel count");
  }
  c.default_window_icon =
      WindowIcon{data.window_icon_rgba, data.window_icon_width, data.window_icon_height};
  return c;
}

}  // namespace tallowfen::generated

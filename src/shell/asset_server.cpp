/*
 * Maps paths under the shell's origin to embedded assets and their content types, adds script
 * hashes to a content-security policy, and builds or checks URLs of that origin.
 */
#include "shell/asset_server.h"

#include <array>
#include <utility>

namespace tallowfen::shell {

std::string_view content_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".ico", "image/vnd.microsoft.icon"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
  }};
  // The first extension in table order that ends the key wins; "/font.woff2" does not end with
  // ".woff", so those two entries never collide.
  for (const auto& [extension, type] : kTypes) {
    if (key.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

Result<ServedAsset> serve_asset(const EmbeddedAssets& assets, std::string_view path) {
  std::string base(path.empty() ? "/" : path);
  if (base.front() != '/') base.insert(base.begin(), '/');
  // For "docs/", base is "/docs/" and directory is "/docs", so the candidates are "/docs/",
  // "/docs/.html", "/docs/index.html" and "/index.html"; a root path empties directory, so its
  // third candidate is "/index.html" itself.
  std::string directory = base;
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  if (directory == "/") directory.clear();
  for (std::string key :
       {base, base + ".html", directory + "/index.html", std::string("/index.html")}) {
    if (!assets.contains(key)) continue;
    auto bytes = assets.get(key);
    // A listed key whose bytes cannot be read fails at once instead of falling through to the next
    // candidate.
    if (!bytes) return std::move(bytes).take_error();
    std::string_view type = content_type_for(key);
    return ServedAsset{std::move(key), std::move(*bytes), type};
  }
  return fail("no embedded asset for " + base + " and no /index.html");
}

std::string policy_with_script_hashes(std::string_view policy,
                                      const std::vector<std::string>& hashes) {
  std::string sources;
  for (const std::string& hash : hashes) sources += " " + hash;
  std::string out(policy);
  // Directives are separated by ';'; find the one named script-src.
  std::size_t start = 0;
  while (start <= out.size()) {
    std::size_t end = out.find(';', start);
    if (end == std::string::npos) end = out.size();
    std::size_t name = out.find_first_not_of(" \t", start);
    // The character after the ten-byte name must end the directive or be blank, so
    // "script-src-elem" is not taken for "script-src".
    if (name != std::string::npos && name < end && out.compare(name, 10, "script-src") == 0 &&
        (name + 10 == end || out[name + 10] == ' ' || out[name + 10] == '\t')) {
      // Hashes go after the directive's last non-blank character, so "script-src 'self' ;" with
      // one hash becomes "script-src 'self' 'sha256-x' ;".
      std::size_t insert = out.find_last_not_of(" \t", end - 1) + 1;
      out.insert(insert, sources);
      return out;
    }
    start = end + 1;
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == ';')) out.pop_back();
  // Trailing blanks and semicolons are dropped so the new directive joins with exactly one "; ",
  // and an empty policy gets the directive alone.
  return out + (out.empty() ? "" : "; ") + "script-src 'self'" + sources;
}

std::string page_url(std::string_view window_url) {
  if (window_url.find("://") != std::string_view::npos) return std::string(window_url);
  while (window_url.starts_with('/')) window_url.remove_prefix(1);
  return std::string(kAssetScheme) + "://" + std::string(kAssetHost) + "/" +
         std::string(window_url);
}

bool is_local_uri(std::string_view uri) {
  std::string origin = std::string(kAssetScheme) + "://" + std::string(kAssetHost);
  return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/');
}

std::string local_uri_pattern() {
  return std::string(kAssetScheme) + "://" + std::string(kAssetHost) + "/*";
}

}  // namespace tallowfen::shell

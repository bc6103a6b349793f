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
  for (const auto& [extension, type] : kTypes) {
    if (key.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

Result<ServedAsset> serve_asset(const EmbeddedAssets& assets, std::string_view path) {
  std::string base(path.empty() ? "/" : path);
  if (base.front() != '/') base.insert(base.begin(), '/');
  std::string directory = base;
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  if (directory == "/") directory.clear();
  for (std::string key :
       {base, base + ".html", directory + "/index.html", std::string("/index.html")}) {
    if (!assets.contains(key)) continue;
    auto bytes = assets.get(key);
    if (!bytes) return std::move(bytes).take_error();
    std::string_view type = content_type_for(key);
    return ServedAsset{std::move(key), std::move(*bytes), type};
  }
  return fail("no embedded asset for " + base + " and no /index.html");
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

}  // namespace tallowfen::shell

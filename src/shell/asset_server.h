// How the shell answers a request under its own origin: the embedded asset for the path, else
// path + ".html", path + "/index.html", and finally "/index.html", with its content type.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "context/embedded_assets.h"

namespace tallowfen::shell {

// The shell's origin: tallowfen://localhost.
inline constexpr std::string_view kAssetScheme = "tallowfen";
inline constexpr std::string_view kAssetHost = "localhost";

struct ServedAsset {
  std::string key;  // the key that answered
  std::string bytes;
  std::string_view content_type;
};

Result<ServedAsset> serve_asset(const EmbeddedAssets& assets, std::string_view path);

// A content-security policy with the scripts' hashes added to its script sources: to its
// "script-src" directive, or as a new one ("'self'" and the hashes) when it has none.
std::string policy_with_script_hashes(std::string_view policy,
                                      const std::vector<std::string>& hashes);

// The Content-Type of an asset, by the kind its key's extension names.
std::string_view content_type_for(std::string_view key);

// "tallowfen://localhost/" + the window URL when it is relative; absolute URLs stay as they are.
std::string page_url(std::string_view window_url);
// Whether `uri` is a page of the shell's own origin.
bool is_local_uri(std::string_view uri);
// The web view's URL pattern for every page of that origin: "tallowfen://localhost/*".
std::string local_uri_pattern();

}  // namespace tallowfen::shell

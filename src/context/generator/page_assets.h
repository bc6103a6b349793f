// The page build as the program embeds it: every file of the output folder under its key, in
// key order, Brotli-compressed, with the CSP hash of every script.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tallowfen::context_generator {

struct PageAsset {
  std::string key;  // "/assets/index-….js": path below the page root, "/" separators
  std::string brotli;
  std::size_t size = 0;  // bytes after decompression
};

struct PageAssets {
  std::vector<PageAsset> assets;           // sorted by key
  std::vector<std::string> script_hashes;  // one per script, in key order
};

Result<PageAssets> read_page_assets(const std::filesystem::path& dist_dir);

// "'sha256-" + Base64(SHA-256(bytes)) + "'": a script source of a content-security policy.
std::string csp_hash(std::string_view bytes);
bool is_script_key(std::string_view key);

}  // namespace tallowfen::context_generator

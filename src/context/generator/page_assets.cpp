/*
 * Prepares the page build for embedding. read_page_assets walks the build folder recursively and
 * compresses each regular file under a "/"-rooted key. It sorts the assets by key so the runtime
 * table can binary-search them. It then decompresses every script to compute its CSP hash with
 * csp_hash, and requires an "/index.html" entry.
 */
#include "context/generator/page_assets.h"

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "context/embedded_assets.h"

namespace tallowfen::context_generator {

namespace fs = std::filesystem;

bool is_script_key(std::string_view key) {
  return key.ends_with(".js") || key.ends_with(".mjs");
}

std::string csp_hash(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &digest_size, EVP_sha256(), nullptr);
  // Base64 needs four characters per started three-byte group, plus one for the terminating NUL
  // that EVP_EncodeBlock writes.
  unsigned char base64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  int base64_size = EVP_EncodeBlock(base64, digest, static_cast<int>(digest_size));
  // A 32-byte SHA-256 digest encodes to 44 characters, so the returned source is 53 characters
  // long.
  return "'sha256-" + std::string(reinterpret_cast<char*>(base64), base64_size) + "'";
}

Result<PageAssets> read_page_assets(const fs::path& dist_dir) {
  std::error_code ec;
  if (!fs::is_directory(dist_dir, ec)) {
    return fail("page build folder " + dist_dir.string() + " does not exist; build the page first");
  }
  PageAssets page;
  // Listing errors land in ec and end the loop, and they are reported after it, so a failed
  // listing is not taken for a short folder.
  for (auto it = fs::recursive_directory_iterator(dist_dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // Directories, and entries whose type cannot be read, are skipped.
    if (!it->is_regular_file(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    if (!in) return fail("cannot read " + it->path().string());
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::string content = bytes.str();
    auto compressed = brotli_compress(content);
    if (!compressed) return fail(it->path().string() + ": " + compressed.error());
    // generic_string uses "/" separators on every platform, so dist/assets/app.js becomes
    // "/assets/app.js".
    std::string key = "/" + fs::relative(it->path(), dist_dir).generic_string();
    page.assets.push_back(PageAsset{std::move(key), std::move(*compressed), content.size()});
  }
  if (ec) return fail("cannot list " + dist_dir.string() + ": " + ec.message());
  std::sort(page.assets.begin(), page.assets.end(),
            [](const PageAsset& a, const PageAsset& b) { return a.key < b.key; });
  // Hashing runs after the sort, so script_hashes follows key order. Hashing the decompressed
  // bytes also checks that each script survives the round trip.
  for (const PageAsset& asset : page.assets) {
    if (!is_script_key(asset.key)) continue;
    auto bytes = brotli_decompress(
        {reinterpret_cast<const std::uint8_t*>(asset.brotli.data()), asset.brotli.size()},
        asset.size);
    if (!bytes) return fail(asset.key + ": " + bytes.error());
    page.script_hashes.push_back(csp_hash(*bytes));
  }
  if (std::none_of(page.assets.begin(), page.assets.end(),
                   [](const PageAsset& a) { return a.key == "/index.html"; })) {
    return fail("page build folder " + dist_dir.string() + " has no index.html");
  }
  return page;
}

}  // namespace tallowfen::context_generator

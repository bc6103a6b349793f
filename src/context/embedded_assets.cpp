/*
 * Serves the files embedded at build time. find binary-searches the sorted entry span, and
 * contains and get build on it. get decompresses the stored Brotli bytes into a new string on
 * every call and checks the result against the recorded size. brotli_compress and
 * brotli_decompress are one-shot wrappers, used here and by the generator.
 */
#include "context/embedded_assets.h"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>

namespace tallowfen {

EmbeddedAssets::EmbeddedAssets(std::span<const EmbeddedAsset> entries,
                               std::span<const std::string_view> global_script_hashes)
    : entries_(entries), global_script_hashes_(global_script_hashes) {}

const EmbeddedAsset* EmbeddedAssets::find(std::string_view key) const {
  // lower_bound needs entries_ in ascending byte order of key; on an unsorted table, lookups can
  // miss keys that are present.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const EmbeddedAsset& a, std::string_view k) { return a.key < k; });
  // lower_bound stops at the first key not less than the one sought, so a different key there
  // means the sought key is absent.
  if (it == entries_.end() || it->key != key) return nullptr;
  return &*it;
}

bool EmbeddedAssets::contains(std::string_view key) const {
  return find(key) != nullptr;
}

Result<std::string> EmbeddedAssets::get(std::string_view key) const {
  const EmbeddedAsset* asset = find(key);
  if (asset == nullptr) return fail("no embedded asset " + std::string(key));
  auto bytes = brotli_decompress(asset->brotli, asset->size);
  if (!bytes) return fail("embedded asset " + std::string(key) + ": " + bytes.error());
  return bytes;
}

// The document key is ignored, and every document gets a copy of the same global list as owned
// strings.
std::vector<std::string> EmbeddedAssets::script_hashes_for(std::string_view) const {
  return {global_script_hashes_.begin(), global_script_hashes_.end()};
}

Result<std::string> brotli_compress(std::string_view bytes) {
  // The bound is 0 only when it would not fit a size_t; small inputs get room to spare.
  std::size_t bound = BrotliEncoderMaxCompressedSize(bytes.size());
  if (bound == 0 && !bytes.empty()) return fail("input too large for Brotli");
  std::string out(std::max<std::size_t>(bound, 16), '\0');
  std::size_t out_size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                             &out_size, reinterpret_cast<std::uint8_t*>(out.data()))) {
    return fail("Brotli compression failed");
  }
  // The encoder sets out_size to the bytes it actually wrote, so the string shrinks from the
  // worst-case bound to the real length.
  out.resize(out_size);
  return out;
}

Result<std::string> brotli_decompress(std::span<const std::uint8_t> compressed,
                                      std::size_t expected_size) {
  // The buffer is exactly the recorded size. A stream that would decode to more does not end in
  // success, and one that decodes to less fails the size comparison.
  std::string out(expected_size, '\0');
  std::size_t out_size = expected_size;
  BrotliDecoderResult r = BrotliDecoderDecompress(compressed.size(), compressed.data(), &out_size,
                                                  reinterpret_cast<std::uint8_t*>(out.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS || out_size != expected_size) {
    return fail("Brotli data is corrupt or does not have its recorded size");
  }
  return out;
}

}  // namespace tallowfen

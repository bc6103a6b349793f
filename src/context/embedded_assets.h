// The page's files as the program carries them: Brotli-compressed bytes under their keys
// ("/index.html", "/assets/…"), decompressed anew on every read, with the scripts' hashes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tallowfen {

// One stored file: its key, its compressed bytes and the size they decompress to.
struct EmbeddedAsset {
  std::string_view key;
  std::span<const std::uint8_t> brotli;
  std::size_t size = 0;
};

class EmbeddedAssets {
 public:
  EmbeddedAssets() = default;
  // `entries` must be sorted by key (byte order) and outlive this table; the generator emits
  // them as static data in that order.
  EmbeddedAssets(std::span<const EmbeddedAsset> entries,
                 std::span<const std::string_view> global_script_hashes);

  bool contains(std::string_view key) const;
  // The decompressed bytes; an unknown key or bytes that do not decompress give an error.
  Result<std::string> get(std::string_view key) const;
  std::span<const EmbeddedAsset> entries() const { return entries_; }
  // The "'sha256-…'" sources a content-security policy would list for `document_key`: the
  // global script hashes (documents carry no inline scripts of their own).
  std::vector<std::string> script_hashes_for(std::string_view document_key) const;
  std::span<const std::string_view> global_script_hashes() const { return global_script_hashes_; }

 private:
  const EmbeddedAsset* find(std::string_view key) const;

  std::span<const EmbeddedAsset> entries_;
  std::span<const std::string_view> global_script_hashes_;
};

// Brotli round trip, shared by the build-time generator and the table.
Result<std::string> brotli_compress(std::string_view bytes);
Result<std::string> brotli_decompress(std::span<const std::uint8_t> compressed,
                                      std::size_t expected_size);

}  // namespace tallowfen

// The scan both the reader and the writers make over string contents: the run of bytes that a
// JSON string holds as they are, found sixteen bytes at a time (eight without SSE2).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tallowfen::json {

#if defined(__SSE2__)
// 0xFF in every byte of `bytes` that is '"', '\\', a control character or not ASCII. Compared as
// signed bytes, every byte from 0x80 up is below 0x20, so one comparison finds both of the last.
inline __m128i special_bytes(__m128i bytes) {
  return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                   _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))),
                      _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)));
}
#endif

// The first byte from `p` on that is '"', '\\', a control character or not ASCII, or `end`.
inline const char* skip_plain_string_bytes(const char* p, const char* end) {
#if defined(__SSE2__)
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(special_bytes(bytes)));
    if (mask != 0) return p + std::countr_zero(mask);
    p += 16;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    // 0x80 in every byte of `x` that is zero, exactly (no borrow between bytes).
    const auto zero_bytes = [](std::uint64_t x) { return ~(((x & kLow7) + kLow7) | x) & kHigh; };
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      const std::uint64_t special = zero_bytes(word ^ (kOnes * '"')) |
                                    zero_bytes(word ^ (kOnes * '\\')) |
                                    zero_bytes(word & (kOnes * 0xE0)) | (word & kHigh);
      if (special != 0) return p + std::countr_zero(special) / 8;
      p += 8;
    }
  }
  while (p < end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
    ++p;
  }
  return p;
}

}  // namespace tallowfen::json

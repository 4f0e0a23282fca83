#include "json/string_scan.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace json {

namespace {

// Bytes that end a run of plain string bytes: the quote, the backslash and
// control bytes.
constexpr auto kStringStop = [] {
  std::array<bool, 256> stop{};
  for (int b = 0; b < 0x20; ++b) stop[b] = true;
  stop['"'] = true;
  stop['\\'] = true;
  return stop;
}();

}  // namespace

std::size_t PlainRunEnd(std::string_view s, std::size_t i, bool& ascii) {
#if defined(__SSE2__)
  // Sixteen bytes at a time where the processor has SSE2 (every x86-64).
  {
    const __m128i quote = _mm_set1_epi8('"'), slash = _mm_set1_epi8('\\'), control = _mm_set1_epi8(0x1F);
    while (i + 16 <= s.size()) {
      const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
      const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, quote), _mm_cmpeq_epi8(w, slash)),
                                        _mm_cmpeq_epi8(_mm_min_epu8(w, control), w));  // w <= 0x1F
      const unsigned stops = static_cast<unsigned>(_mm_movemask_epi8(stop));
      const unsigned highs = static_cast<unsigned>(_mm_movemask_epi8(w));
      if (stops != 0) {
        const unsigned before = static_cast<unsigned>(std::countr_zero(stops));
        if ((highs & ((1u << before) - 1)) != 0) ascii = false;
        return i + before;
      }
      if (highs != 0) ascii = false;
      i += 16;
    }
  }
#endif
  constexpr std::uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
  const char* p = s.data();
  std::uint64_t seen = 0;
  while (i + 8 <= s.size()) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    const std::uint64_t quote = w ^ (kOnes * '"'), slash = w ^ (kOnes * '\\');
    // A byte that is zero after the XOR is a quote or backslash; one below
    // 0x20 is a control byte.
    const std::uint64_t stop = ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | ((w - kOnes * 0x20) & ~w);
    if (stop & kHighs) break;
    seen |= w;
    i += 8;
  }
  while (i < s.size() && !kStringStop[static_cast<unsigned char>(p[i])]) seen |= static_cast<unsigned char>(p[i++]);
  if (seen & kHighs) ascii = false;
  return i;
}

}  // namespace json

#include "base/text/contains_bytes.hpp"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nyx::text {

namespace {

#if defined(__SSE2__)
// The places among the sixteen from `p` where the needle's first and last
// bytes both are, as bits.
inline unsigned candidates(const char* p, std::size_t last, __m128i first_byte, __m128i last_byte) {
  const __m128i starts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i ends = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + last));
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(starts, first_byte), _mm_cmpeq_epi8(ends, last_byte))));
}

// Whether the needle is whole at one of the places `bits` marks from `p`;
// kept out of the scanning loop, which then needs no call.
[[gnu::noinline]] bool any_match(const char* p, unsigned bits, std::string_view needle) {
  for (; bits != 0; bits &= bits - 1) {
    const auto k = static_cast<unsigned>(__builtin_ctz(bits));
    if (std::memcmp(p + k + 1, needle.data() + 1, needle.size() - 2) == 0) return true;
  }
  return false;
}
#endif

}  // namespace

bool contains_bytes(std::string_view haystack, std::string_view needle) {
  const std::size_t n = needle.size();
  if (n == 0) return true;
  if (n > haystack.size()) return false;
  const char* h = haystack.data();
  if (n == 1) return std::memchr(h, needle[0], haystack.size()) != nullptr;
  // The places a match may start at: 0 .. places - 1. The loads below end
  // at most at h + places - 1 + (n - 1), the haystack's last byte.
  const std::size_t places = haystack.size() - n + 1;
  std::size_t i = 0;
#if defined(__SSE2__)
  const std::size_t last = n - 1;
  const __m128i first_byte = _mm_set1_epi8(needle[0]);
  const __m128i last_byte = _mm_set1_epi8(needle[last]);
  for (; i + 32 <= places; i += 32) {
    const unsigned bits = candidates(h + i, last, first_byte, last_byte) |
                          (candidates(h + i + 16, last, first_byte, last_byte) << 16);
    if (bits != 0 && any_match(h + i, bits, needle)) return true;
  }
  for (; i + 16 <= places; i += 16) {
    const unsigned bits = candidates(h + i, last, first_byte, last_byte);
    if (bits != 0 && any_match(h + i, bits, needle)) return true;
  }
#endif
  // The places left, fewer than sixteen (or all, without SSE2): short
  // texts such as names mostly end here, where memmem's set-up would cost
  // more than the search.
  for (; i < places; ++i) {
    if (h[i] == needle[0] && h[i + n - 1] == needle[n - 1] &&
        std::memcmp(h + i + 1, needle.data() + 1, n - 2) == 0)
      return true;
  }
  return false;
}

}  // namespace nyx::text

/*
 * Implements streaming SipHash-1-3 over 8-byte little-endian words. write compresses each full
 * word and keeps up to 7 leftover bytes in the tail, and finish mixes that tail with the length on
 * a copy of the state.
 */
#include "base/encoding/siphash.hpp"

namespace nyx::encoding {
namespace {

// b must be 1 to 63, since b = 0 would shift by 64, which is undefined.
constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct State {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
};

}  // namespace

// The initial state for keys k0 = k1 = 0 is the bare constants.
SipHasher13::SipHasher13()
    : v0_(0x736f6d6570736575ULL),
      v1_(0x646f72616e646f6dULL),
      v2_(0x6c7967656e657261ULL),
      v3_(0x7465646279746573ULL) {}

void SipHasher13::compress(std::uint64_t m) {
  State s{v0_, v1_, v2_, v3_};
  s.v3 ^= m;
  s.round();
  s.v0 ^= m;
  v0_ = s.v0;
  v1_ = s.v1;
  v2_ = s.v2;
  v3_ = s.v3;
}

void SipHasher13::write(std::string_view bytes) {
  length_ += bytes.size();
  // Unsigned bytes keep values from 0x80 up from being sign-extended into the word.
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  // Fill the pending word first.
  while (tail_size_ != 0 && i < bytes.size()) {
    tail_ |= static_cast<std::uint64_t>(p[i++]) << (8 * tail_size_);
    if (++tail_size_ == 8) {
      compress(tail_);
      tail_ = 0;
      tail_size_ = 0;
    }
  }
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t m = 0;
    // Starting at the highest byte makes the first one lowest on any host: "12345678" gives
    // 0x3837363534333231.
    for (int k = 7; k >= 0; --k) m = (m << 8) | p[i + static_cast<std::size_t>(k)];
    compress(m);
  }
  for (; i < bytes.size(); ++i) tail_ |= static_cast<std::uint64_t>(p[i]) << (8 * tail_size_++);
}

std::uint64_t SipHasher13::finish() const {
  State s{v0_, v1_, v2_, v3_};
  // At most 7 bytes are pending, so the top byte is free for the length modulo 256: "abc" gives
  // 0x0300000000636261.
  const std::uint64_t b = (length_ & 0xFF) << 56 | tail_;
  s.v3 ^= b;
  s.round();
  s.v0 ^= b;
  s.v2 ^= 0xFF;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t siphash13(std::string_view bytes) {
  SipHasher13 h;
  h.write(bytes);
  return h.finish();
}

}  // namespace nyx::encoding

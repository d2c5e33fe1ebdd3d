#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// SipHash-1-3 (one compression round, three finalisation rounds) keyed with
// two zero keys. Values derived from it are stored (artifact ids, cache
// fingerprints), so the output must stay bit-for-bit stable.
namespace nyx::encoding {

// Streaming form: writing "ab" then "c" gives the hash of "abc".
class SipHasher13 {
 public:
  SipHasher13();
  void write(std::string_view bytes);
  // The hash of everything written so far; the hasher can keep going.
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t m);

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;     // pending bytes, little-endian
  std::size_t tail_size_ = 0;  // 0..7
  std::uint64_t length_ = 0;   // total bytes written
};

std::uint64_t siphash13(std::string_view bytes);

}  // namespace nyx::encoding

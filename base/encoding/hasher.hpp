#pragma once

#include <cstdint>
#include <string_view>

#include "base/encoding/siphash.hpp"

// A structured hasher over SipHash-1-3 with zero keys. Each write frames its
// value the way stored hashes were defined, so the same sequence of writes
// always gives the same 64-bit value:
//   write_str(s)   the bytes of s, then one byte 0xFF (no string is then a
//                  prefix of another's framing)
//   write_usize(n) 8 bytes, little-endian
//   write_u8/u32/u64 1/4/8 bytes, little-endian
//   write(bytes)   the bytes alone
namespace nyx::encoding {

class Hasher {
 public:
  void write(std::string_view bytes) { sip_.write(bytes); }
  void write_u8(std::uint8_t v);
  void write_u32(std::uint32_t v);
  void write_u64(std::uint64_t v);
  void write_usize(std::uint64_t v) { write_u64(v); }
  void write_str(std::string_view s);

  std::uint64_t finish() const { return sip_.finish(); }

 private:
  SipHasher13 sip_;
};

}  // namespace nyx::encoding

/*
 * Turns integers and strings into bytes for the SipHash stream; write_le uses shifts, so host byte
 * order has no effect.
 */
#include "base/encoding/hasher.hpp"

namespace nyx::encoding {
namespace {

template <int N>
void write_le(SipHasher13& sip, std::uint64_t v) {
  char bytes[N];
  // 0xDEADBEEF is written as EF BE AD DE.
  for (int i = 0; i < N; ++i) bytes[i] = static_cast<char>(v >> (8 * i));
  sip.write(std::string_view(bytes, N));
}

}  // namespace

void Hasher::write_u8(std::uint8_t v) { write_le<1>(sip_, v); }
void Hasher::write_u32(std::uint32_t v) { write_le<4>(sip_, v); }
void Hasher::write_u64(std::uint64_t v) { write_le<8>(sip_, v); }

void Hasher::write_str(std::string_view s) {
  sip_.write(s);
  write_u8(0xFF);
}

}  // namespace nyx::encoding

#include "base/ids/uuid.hpp"

#include <openssl/rand.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/error.hpp"

namespace nyx::ids {

namespace {

// Random bytes drawn from the CSPRNG a block at a time: one draw costs about
// as much as the whole id, and ids are made on every tool call. A forked
// child drops what its parent drew, so two processes never share ids.
class RandomBlock {
 public:
  void take(std::uint8_t* out, std::size_t n) {
    if (pid_ != ::getpid() || used_ + n > bytes_.size()) refill();
    std::memcpy(out, bytes_.data() + used_, n);
    used_ += n;
  }

 private:
  void refill() {
    if (RAND_bytes(bytes_.data(), static_cast<int>(bytes_.size())) != 1)
      throw Error("no random bytes for a UUID");
    pid_ = ::getpid();
    used_ = 0;
  }
  std::array<std::uint8_t, 512> bytes_{};
  std::size_t used_ = 512;
  pid_t pid_ = 0;
};

}  // namespace

std::string uuid_v4() {
  thread_local RandomBlock random;
  std::array<std::uint8_t, 16> b{};
  random.take(b.data(), b.size());
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 15]);
  }
  return out;
}

}  // namespace nyx::ids

#include "base/ids/uuid.hpp"

#include <openssl/rand.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/error.hpp"

namespace nyx::ids {

namespace {

// Counts forks in the child, so a block can tell it was drawn by a parent
// without asking the kernel for the pid on every id. The handler is set at
// load: set on the first id, a fork racing that setup would leave the child
// waiting for ever on its half-done guard.
std::atomic<unsigned> fork_generation{0};
[[maybe_unused]] const int fork_handler_set =
    ::pthread_atfork(nullptr, nullptr, [] { fork_generation.fetch_add(1, std::memory_order_relaxed); });

unsigned current_fork_generation() { return fork_generation.load(std::memory_order_relaxed); }

// Random bytes drawn from the CSPRNG a block at a time: one draw costs about
// as much as the whole id, and ids are made on every tool call. A forked
// child drops what its parent drew, so two processes never share ids.
class RandomBlock {
 public:
  void take(std::uint8_t* out, std::size_t n) {
    if (generation_ != current_fork_generation() || used_ + n > bytes_.size()) refill();
    std::memcpy(out, bytes_.data() + used_, n);
    used_ += n;
  }

 private:
  void refill() {
    if (RAND_bytes(bytes_.data(), static_cast<int>(bytes_.size())) != 1)
      throw Error("no random bytes for a UUID");
    generation_ = current_fork_generation();
    used_ = 0;
  }
  std::array<std::uint8_t, 512> bytes_{};
  std::size_t used_ = 512;
  unsigned generation_ = 0;
};

}  // namespace

std::string uuid_v4() {
  thread_local RandomBlock random;
  std::array<std::uint8_t, 16> b{};
  random.take(b.data(), b.size());
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  // Formatted on the stack, then copied once into the string.
  std::array<char, 36> text{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text[at++] = '-';
    text[at++] = kHex[b[i] >> 4];
    text[at++] = kHex[b[i] & 15];
  }
  return std::string(text.data(), text.size());
}

}  // namespace nyx::ids

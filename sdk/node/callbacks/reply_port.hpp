#pragma once

// The single reply of one posted callback call. The JavaScript thread
// delivers it; the environment's teardown abandons it; whichever comes first
// wins and the other is dropped. No lock is held while the receiver runs.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace nyx::node {

// Why a wait ended without a reply.
enum class ReplyMiss { TimedOut, Disconnected };

// Pending calls of a handle are abandoned through this base at teardown.
class PendingReply {
 public:
  virtual ~PendingReply() = default;
  virtual void abandon() = 0;
};

template <class R>
class ReplyPort final : public PendingReply {
 public:
  // `receive` runs once: with the reply, or with nothing when abandoned.
  explicit ReplyPort(std::function<void(std::optional<R>)> receive) : receive_(std::move(receive)) {}
  ~ReplyPort() override { abandon(); }

  void deliver(R reply) { finish(std::optional<R>(std::move(reply))); }
  void abandon() override { finish(std::nullopt); }

 private:
  void finish(std::optional<R> reply) {
    std::function<void(std::optional<R>)> receive;
    {
      std::lock_guard lock(mu_);
      receive = std::exchange(receive_, nullptr);
    }
    if (receive) receive(std::move(reply));
  }

  std::mutex mu_;
  std::function<void(std::optional<R>)> receive_;
};

// Longest wait kept as a bound; anything longer (a negative time-out read as
// unsigned) waits without one, and no clock arithmetic overflows.
inline constexpr std::uint64_t kUnboundedWaitMs = std::uint64_t{1} << 40;

inline bool wait_is_bounded(std::uint64_t timeout_ms) { return timeout_ms < kUnboundedWaitMs; }

}  // namespace nyx::node

#include "core/workspace/command_output_reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <string_view>

#include <fmt/format.h>
#include <boost/asio/use_awaitable.hpp>

#include "async/select.hpp"
#include "base/fs/os_error.hpp"
#include "base/text/lossy_decode.hpp"

namespace nyx::workspace {

namespace asio = boost::asio;
using Descriptor = asio::posix::stream_descriptor;

namespace {

constexpr std::size_t kReadBytes = 8192;

bool coin_flip() {
  thread_local std::minstd_rand rng{std::random_device{}()};
  return (rng() & 1) != 0;
}

asio::awaitable<void> readable(Descriptor& pipe) {
  auto wait = pipe.async_wait(Descriptor::wait_read, asio::use_awaitable);
  co_await std::move(wait);
}

// What a pipe can hold: the most that can have been waiting at the deadline.
std::size_t pipe_capacity(std::optional<Descriptor>& pipe) {
  const int size = pipe ? ::fcntl(pipe->native_handle(), F_GETPIPE_SZ) : -1;
  return size > 0 ? static_cast<std::size_t>(size) : std::size_t{1} << 16;
}

}  // namespace

asio::awaitable<bool> read_command_output(CommandPipes pipes, BoundedCapture* capture,
                                          std::shared_ptr<CommandOutputObserver> observer,
                                          std::shared_ptr<async::Clock> clock,
                                          async::Clock::TimePoint deadline) {
  constexpr std::array<const char*, 2> kNames{"stdout", "stderr"};
  std::array<char, kReadBytes> buf;
  // Bytes each pipe may still give once the deadline has passed.
  std::array<std::optional<std::size_t>, 2> late_budget;

  // A read is tried first and readiness awaited only when neither pipe has
  // anything, so a busy command costs one read per chunk.
  while (*pipes[0] || *pipes[1]) {
    const bool late = clock->now() >= deadline;
    const int first = coin_flip() ? 1 : 0;
    bool progressed = false;
    for (int k = 0; k < 2 && !progressed; ++k) {
      const int i = (first + k) % 2;
      auto& pipe = *pipes[i];
      if (!pipe) continue;
      std::size_t want = buf.size();
      if (late) {
        if (!late_budget[i]) late_budget[i] = pipe_capacity(pipe);
        want = std::min(want, *late_budget[i]);
        if (want == 0) continue;
      }
      const ssize_t n = ::read(pipe->native_handle(), buf.data(), want);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      progressed = true;
      if (n > 0) {
        if (late) *late_budget[i] -= static_cast<std::size_t>(n);
        const std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
        capture->push(chunk);
        if (observer) {
          // A consumer that does not take the chunk by the deadline must not
          // hold the command past it: the chunk stays in the capture only,
          // and the observer is handed nothing more.
          auto delta = async::select_biased(observer->on_output_delta(text::from_utf8_lossy(chunk)),
                                            clock->sleep_until(deadline));
          if ((co_await std::move(delta)).index() == 1) observer = nullptr;
        }
        continue;
      }
      if (n < 0) {
        capture->push(
            fmt::format("\n[failed to read command {}: {}]\n", kNames[i], fs::os_error_text(errno)));
      }
      pipe.reset();
    }
    if (progressed) continue;
    if (late) co_return true;
    // Nothing to read yet: wait for data on either pipe or the deadline.
    if (*pipes[0] && *pipes[1]) {
      auto wait =
          async::select_random(readable(**pipes[0]), readable(**pipes[1]), clock->sleep_until(deadline));
      co_await std::move(wait);
    } else {
      auto wait =
          async::select_random(readable(*pipes[0] ? **pipes[0] : **pipes[1]), clock->sleep_until(deadline));
      co_await std::move(wait);
    }
  }
  co_return false;
}

}  // namespace nyx::workspace

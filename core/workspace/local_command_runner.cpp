// LocalWorkspaceBackend::exec: one shell command in the workspace root.
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <limits>
#include <random>

#include <fmt/format.h>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/clock.hpp"
#include "async/select.hpp"
#include "base/error.hpp"
#include "base/fs/os_error.hpp"
#include "base/text/lossy_decode.hpp"
#include "core/workspace/bounded_capture.hpp"
#include "core/workspace/local_backend.hpp"
#include "core/workspace/spawn_shell.hpp"

namespace nyx::workspace {

namespace asio = boost::asio;
using Descriptor = asio::posix::stream_descriptor;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kReadBytes = 8192;
// After a kill, how long the shell gets to be reaped before the handle does it.
constexpr auto kKillWait = 500ms;

bool coin_flip() {
  thread_local std::minstd_rand rng{std::random_device{}()};
  return (rng() & 1) != 0;
}

asio::awaitable<void> readable(Descriptor& pipe) {
  auto wait = pipe.async_wait(Descriptor::wait_read, asio::use_awaitable);
  co_await std::move(wait);
}

}  // namespace

asio::awaitable<CommandOutcome> LocalWorkspaceBackend::exec(CommandRequest request) {
  const auto clock = async::Clock::real();
  auto ex = co_await asio::this_coro::executor;
  std::optional<ShellChild> spawned;
  try {
    spawned.emplace(spawn_shell(ex, request.command, root_, request.env.get()));
  } catch (const std::exception& e) {
    throw Error(fmt::format("Failed to spawn shell: {}", e.what()));
  }
  ShellChild& child = *spawned;
  const auto deadline = clock->deadline_after(async::saturating_duration(request.timeout_ms));
  const auto observer = request.observer;

  BoundedCapture capture;
  std::array<std::optional<Descriptor>*, 2> pipes{&child.stdout_pipe(), &child.stderr_pipe()};
  constexpr std::array<const char*, 2> kNames{"stdout", "stderr"};
  std::array<char, kReadBytes> buf;
  bool timed_out = false;

  // Reads whichever pipe has data until both have ended. A read is tried
  // first and readiness awaited only when neither has anything, so a busy
  // command costs one read per chunk.
  while (*pipes[0] || *pipes[1]) {
    if (clock->now() >= deadline) {
      timed_out = true;
      break;
    }
    const int first = coin_flip() ? 1 : 0;
    bool progressed = false;
    for (int k = 0; k < 2 && !progressed; ++k) {
      const int i = (first + k) % 2;
      auto& pipe = *pipes[i];
      if (!pipe) continue;
      const ssize_t n = ::read(pipe->native_handle(), buf.data(), buf.size());
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      progressed = true;
      if (n > 0) {
        const std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
        capture.push(chunk);
        if (observer) {
          auto delta = observer->on_output_delta(text::from_utf8_lossy(chunk));
          co_await std::move(delta);
        }
        continue;
      }
      if (n < 0) {
        capture.push(fmt::format("\n[failed to read command {}: {}]\n", kNames[i], fs::os_error_text(errno)));
      }
      pipe.reset();
    }
    if (progressed) continue;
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

  // Both streams closed is not the end: a command that closed them and runs
  // on is still bounded by the deadline.
  int exit_code = -1;
  if (!timed_out) {
    auto ended = async::select_biased(child.wait(), clock->sleep_until(deadline));
    std::optional<std::variant<int, std::monostate>> r;
    std::optional<std::string> wait_failure;
    try {
      r.emplace(co_await std::move(ended));
    } catch (const Error& e) {
      wait_failure = e.what();
    }
    if (wait_failure) throw Error(fmt::format("Failed to wait for shell: {}", *wait_failure));
    if (r->index() == 0) {
      exit_code = std::get<0>(*r);
    } else {
      timed_out = true;
    }
  }
  if (timed_out) {
    child.kill_group();
    auto reaped = async::select_biased(child.wait(), clock->sleep(kKillWait));
    try {
      co_await std::move(reaped);
    } catch (const Error&) {
      // The handle reaps it when dropped.
    }
    exit_code = -1;
  }

  const CommandOutputSummary summary{capture.total_bytes(), capture.retained_bytes(), capture.truncated(),
                                     timed_out};
  if (observer) {
    auto complete = observer->on_output_complete(summary);
    co_await std::move(complete);
  }
  CommandOutcome outcome{capture.render(), exit_code, timed_out};
  co_return outcome;
}

}  // namespace nyx::workspace

// LocalWorkspaceBackend::exec: one shell command in the workspace root.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <limits>

#include <fmt/format.h>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/clock.hpp"
#include "async/select.hpp"
#include "base/error.hpp"
#include "base/fs/os_error.hpp"
#include "base/text/lossy_decode.hpp"
#include "common/tools/confined_root.hpp"
#include "core/workspace/bounded_capture.hpp"
#include "core/workspace/command_output_reader.hpp"
#include "core/workspace/local_backend.hpp"
#include "core/workspace/spawn_shell.hpp"

namespace nyx::workspace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// After a kill, how long the shell gets to be reaped before the handle does it.
constexpr auto kKillWait = 500ms;
// How long a shell whose pipes have ended may take to exit past the deadline.
constexpr auto kExitGrace = 500ms;

}  // namespace

asio::awaitable<CommandOutcome> LocalWorkspaceBackend::exec(CommandRequest request) {
  const auto clock = async::Clock::real();
  auto ex = co_await asio::this_coro::executor;
  std::optional<ShellChild> spawned;
  try {
    spawned.emplace(
        spawn_shell(ex, request.command, confined_root(root_, confined_)->fd(), request.env.get()));
  } catch (const common::tools::ConfinementError& e) {
    throw Error(fmt::format("Failed to spawn shell: {}", fs::os_error_text(e.os_error())));
  } catch (const std::exception& e) {
    throw Error(fmt::format("Failed to spawn shell: {}", e.what()));
  }
  ShellChild& child = *spawned;
  const auto deadline = clock->deadline_after(async::saturating_duration(request.timeout_ms));
  const auto observer = request.observer;

  BoundedCapture capture;
  auto reading =
      read_command_output({&child.stdout_pipe(), &child.stderr_pipe()}, &capture, observer, clock, deadline);
  bool timed_out = co_await std::move(reading);

  // Both streams closed is not the end: a command that closed them and runs
  // on is still bounded by the deadline.
  int exit_code = -1;
  if (!timed_out) {
    // A shell whose pipes ended right at the deadline is exiting: it gets a
    // moment to be reaped instead of a kill.
    const auto exit_by = std::max(deadline, clock->deadline_after(kExitGrace));
    auto ended = async::select_biased(child.wait(), clock->sleep_until(exit_by));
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

#pragma once

#include <array>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "async/clock.hpp"
#include "core/workspace/bounded_capture.hpp"
#include "core/workspace/command_runner.hpp"

namespace nyx::workspace {

// A command's standard output and standard error, as non-blocking read ends;
// each is reset once it has ended. Both must stay alive while they are read.
using CommandPipes = std::array<std::optional<boost::asio::posix::stream_descriptor>*, 2>;

// Reads both pipes into `capture`, whichever has data (a random one first
// when both have), handing each chunk to `observer` and waiting for it, until
// both pipes end or `deadline` passes. The observer is waited for no later
// than the deadline: a chunk it has not taken by then is abandoned, and it is
// handed no further chunk (the capture keeps them). A read failure is recorded in the
// capture and ends that pipe. Past the deadline, output already waiting is
// still taken, at most one pipe's worth each, without waiting for more: a
// command whose pipes had both ended by then (even with a zero time limit)
// has its whole output and is not timed out. True when it stopped at the
// deadline with a pipe still open.
boost::asio::awaitable<bool> read_command_output(CommandPipes pipes, BoundedCapture* capture,
                                                 std::shared_ptr<CommandOutputObserver> observer,
                                                 std::shared_ptr<async::Clock> clock,
                                                 async::Clock::TimePoint deadline);

}  // namespace nyx::workspace

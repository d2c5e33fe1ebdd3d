#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "async/semaphore.hpp"
#include "async/task.hpp"

namespace nyx::mcp {

// Writes lines into a child's stdin from whichever task sends them: straight
// into the pipe while it has room, so a line costs no hand-off to a writer
// task and wakes no thread; what does not fit waits in order and goes out as
// the pipe drains. Lines never interleave. At most kMaxQueuedLines wait at
// once: a server that stops reading holds its callers back instead of
// growing the queue without end.
class PipeWriter : public std::enable_shared_from_this<PipeWriter> {
 public:
  static constexpr std::size_t kMaxQueuedLines = 100;

  // Takes `fd` (non-blocking) and closes it when done. `on_failure` runs
  // once, on no lock, when a write fails (not on close()).
  static std::shared_ptr<PipeWriter> create(async::Executor ex, int fd,
                                            std::function<void()> on_failure = {});

  // Queues `line` behind every earlier one, waiting while the queue is full.
  // Gives the line's ticket for withdraw(); nullopt once the pipe has failed
  // or been closed: nothing more gets through.
  boost::asio::awaitable<std::optional<std::uint64_t>> write(std::string line);
  // As write(), without waiting: nullopt also when the queue is full, which
  // `full` then tells.
  std::optional<std::uint64_t> try_write(std::string_view line, bool* full = nullptr);
  // Takes the line of `ticket` out of the queue unless some of it is already
  // written (or all of it).
  void withdraw(std::uint64_t ticket);
  void close();

  // Lines queued and not yet wholly written.
  std::size_t queued_lines() const;

 private:
  struct Line {
    std::uint64_t ticket;
    std::string bytes;
    async::Semaphore::Permit room;
  };

  PipeWriter(async::Executor ex, int fd, std::function<void()> on_failure);
  // Queues `line` on the room it holds; the lines written meanwhile are
  // dropped, and a failure reported, on no lock.
  std::optional<std::uint64_t> admit(std::string_view line, async::Semaphore::Permit room);
  // With `mu_` held: the ticket of `line`, queued; nullopt when failed.
  std::optional<std::uint64_t> enqueue(std::string_view line, async::Semaphore::Permit room,
                                       std::vector<Line>& done);
  // With `mu_` held: writes what is queued, as far as the pipe takes it;
  // lines wholly written move to `done`, to be dropped on no lock.
  void drain(std::vector<Line>& done);
  void fail(int err, std::vector<Line>& done);
  void report_failure();

  mutable std::mutex mu_;
  boost::asio::posix::stream_descriptor pipe_;
  async::Semaphore room_{kMaxQueuedLines};
  std::deque<Line> queue_;
  std::size_t head_written_ = 0;  // bytes of queue_.front() already in the pipe
  std::uint64_t next_ticket_ = 0;
  bool waiting_ = false;  // a wait for room in the pipe is out
  bool failed_ = false;
  bool failure_reported_ = false;
  std::function<void()> on_failure_;
};

}  // namespace nyx::mcp

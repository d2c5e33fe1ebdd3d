/*
 * Sends lines to a non-blocking pipe from the caller's own thread. A line first needs a permit
 * from room_, then admit queues it under mu_ and drain writes until the pipe is full; from there a
 * single asynchronous wait carries on. Finished or discarded lines are collected and destroyed
 * after the lock is released, since each gives back its permit, which may let another writer in.
 */
#include "core/mcp/transport/pipe_writer.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/log.hpp"

namespace nyx::mcp {
namespace {

constexpr std::string_view kPipeTarget = "nyx_code_core::mcp::transport::stdio";

}  // namespace

PipeWriter::PipeWriter(async::Executor ex, int fd, std::function<void()> on_failure)
    : pipe_(std::move(ex), fd), on_failure_(std::move(on_failure)) {}

std::shared_ptr<PipeWriter> PipeWriter::create(async::Executor ex, int fd, std::function<void()> on_failure) {
  return std::shared_ptr<PipeWriter>(new PipeWriter(std::move(ex), fd, std::move(on_failure)));
}

boost::asio::awaitable<std::optional<std::uint64_t>> PipeWriter::write(std::string line) {
  auto self = shared_from_this();  // the wait for room may outlast the caller's handle
  bool full = false;
  if (auto ticket = self->try_write(line, &full); ticket || !full) co_return ticket;
  // The pipe may fail or close during this wait, so admit checks failed_ again under the lock.
  auto room = co_await self->room_.acquire();
  co_return self->admit(line, std::move(room));
}

std::optional<std::uint64_t> PipeWriter::try_write(std::string_view line, bool* full) {
  if (full) *full = false;
  auto room = room_.try_acquire();
  if (!room) {
    std::lock_guard lock(mu_);
    // A failed pipe can also be out of permits for a moment, until its lines are destroyed;
    // calling that full would make write() wait for nothing.
    if (full) *full = !failed_;
    return std::nullopt;
  }
  return admit(line, std::move(*room));
}

std::optional<std::uint64_t> PipeWriter::admit(std::string_view line, async::Semaphore::Permit room) {
  std::vector<Line> done;
  std::optional<std::uint64_t> ticket;
  {
    std::lock_guard lock(mu_);
    ticket = enqueue(line, std::move(room), done);
  }
  done.clear();
  if (!ticket) report_failure();
  return ticket;
}

// Written at once when nothing waits before it in the pipe.
std::optional<std::uint64_t> PipeWriter::enqueue(std::string_view line, async::Semaphore::Permit room,
                                                 std::vector<Line>& done) {
  if (failed_) {
    done.push_back(Line{0, {}, std::move(room)});
    return std::nullopt;
  }
  const std::uint64_t ticket = next_ticket_++;
  queue_.push_back(Line{ticket, std::string(line), std::move(room)});
  // While a wait is out the head line is blocked, and this one has to stay behind it.
  if (!waiting_) drain(done);
  // The new line is last in the queue, so a failure in drain means it was not wholly written.
  if (failed_) return std::nullopt;
  return ticket;
}

void PipeWriter::withdraw(std::uint64_t ticket) {
  std::optional<Line> dropped;  // gives its room back on no lock
  std::lock_guard lock(mu_);
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (it->ticket != ticket) continue;
    // Taking away a half-written line would join its fragment to the next line.
    if (it == queue_.begin() && head_written_ > 0) return;
    dropped.emplace(std::move(*it));
    queue_.erase(it);
    return;
  }
}

void PipeWriter::drain(std::vector<Line>& done) {
  while (!queue_.empty()) {
    const std::string& bytes = queue_.front().bytes;
    const ssize_t n =
        ::write(pipe_.native_handle(), bytes.data() + head_written_, bytes.size() - head_written_);
    if (n >= 0) {
      // The pipe may take only part: if 4 of 10 bytes go in, the next write starts at byte 4 and
      // asks for 6.
      head_written_ += static_cast<std::size_t>(n);
      if (head_written_ == bytes.size()) {
        done.push_back(std::move(queue_.front()));
        queue_.pop_front();
        head_written_ = 0;
      }
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      fail(errno, done);
      return;
    }
    waiting_ = true;
    // The handler owns a reference, so queued lines still go out after the callers have let go of
    // the writer.
    pipe_.async_wait(boost::asio::posix::stream_descriptor::wait_write,
                     [self = shared_from_this()](const boost::system::error_code& ec) {
                       std::vector<Line> done;
                       bool failed = false;
                       {
                         std::lock_guard lock(self->mu_);
                         self->waiting_ = false;
                         // Only close() can have set this during the wait; the queue is already
                         // empty and nothing is to be reported.
                         if (self->failed_) return;
                         if (ec) {
                           self->fail(ec.value(), done);
                         } else {
                           self->drain(done);
                         }
                         failed = self->failed_;
                       }
                       done.clear();
                       if (failed) self->report_failure();
                     });
    return;
  }
}

// Needs mu_ held, so it leaves the callback to report_failure, which the callers run after
// unlocking.
void PipeWriter::fail(int err, std::vector<Line>& done) {
  log::emit(log::Level::Error, kPipeTarget,
            fmt::format("Failed to write to MCP stdin: {}", std::strerror(err)), {});
  failed_ = true;
  for (auto& line : queue_) done.push_back(std::move(line));
  queue_.clear();
  head_written_ = 0;
}

void PipeWriter::report_failure() {
  std::function<void()> report;
  {
    // Flag and callback are taken in one step, so of several threads that meet the failure one
    // runs it. It runs unlocked and may itself call close().
    std::lock_guard lock(mu_);
    if (failure_reported_) return;
    failure_reported_ = true;
    report = std::move(on_failure_);
  }
  if (report) report();
}

void PipeWriter::close() {
  std::deque<Line> dropped;
  std::lock_guard lock(mu_);
  failed_ = true;
  failure_reported_ = true;  // closing is no failure to report
  // The dropped lines return their permits after unlocking, so a write() waiting for room resumes
  // and gives nullopt.
  dropped.swap(queue_);
  head_written_ = 0;
  boost::system::error_code ignored;
  pipe_.close(ignored);
}

std::size_t PipeWriter::queued_lines() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

}  // namespace nyx::mcp

#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <boost/asio/posix/stream_descriptor.hpp>

#include "async/task.hpp"

namespace nyx::mcp {

// Writes messages into a child's stdin from whichever task sends them:
// straight into the pipe while it has room, so a message costs no hand-off to
// a writer task and wakes no thread; what does not fit waits in order and goes
// out as the pipe drains. Messages never interleave.
class PipeWriter : public std::enable_shared_from_this<PipeWriter> {
 public:
  // Takes `fd` (non-blocking) and closes it when done.
  static std::shared_ptr<PipeWriter> create(async::Executor ex, int fd);

  // Queues `bytes` behind every earlier write. False once the pipe has failed
  // or been closed: nothing more gets through.
  bool write(std::string_view bytes);
  void close();

 private:
  PipeWriter(async::Executor ex, int fd);
  // With `mu_` held: writes what is queued, as far as the pipe takes it.
  void drain();
  void fail(int err);

  std::mutex mu_;
  boost::asio::posix::stream_descriptor pipe_;
  std::string queued_;
  std::size_t queued_from_ = 0;  // already written part of `queued_`
  bool waiting_ = false;         // a wait for room is out
  bool failed_ = false;
};

}  // namespace nyx::mcp

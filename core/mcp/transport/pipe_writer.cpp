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

PipeWriter::PipeWriter(async::Executor ex, int fd) : pipe_(std::move(ex), fd) {}

std::shared_ptr<PipeWriter> PipeWriter::create(async::Executor ex, int fd) {
  return std::shared_ptr<PipeWriter>(new PipeWriter(std::move(ex), fd));
}

bool PipeWriter::write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  if (failed_) return false;
  if (queued_from_ == queued_.size()) {
    queued_.clear();
    queued_from_ = 0;
  }
  queued_.append(bytes);
  if (!waiting_) drain();
  return !failed_;
}

void PipeWriter::drain() {
  while (queued_from_ < queued_.size()) {
    const ssize_t n =
        ::write(pipe_.native_handle(), queued_.data() + queued_from_, queued_.size() - queued_from_);
    if (n >= 0) {
      queued_from_ += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      fail(errno);
      return;
    }
    waiting_ = true;
    pipe_.async_wait(boost::asio::posix::stream_descriptor::wait_write,
                     [self = shared_from_this()](const boost::system::error_code& ec) {
                       std::lock_guard lock(self->mu_);
                       self->waiting_ = false;
                       if (self->failed_) return;
                       if (ec) {
                         self->fail(ec.value());
                         return;
                       }
                       self->drain();
                     });
    return;
  }
  queued_.clear();
  queued_from_ = 0;
}

void PipeWriter::fail(int err) {
  log::emit(log::Level::Error, kPipeTarget,
            fmt::format("Failed to write to MCP stdin: {}", std::strerror(err)), {});
  failed_ = true;
  queued_.clear();
  queued_from_ = 0;
}

void PipeWriter::close() {
  std::lock_guard lock(mu_);
  failed_ = true;
  queued_.clear();
  queued_from_ = 0;
  boost::system::error_code ignored;
  pipe_.close(ignored);
}

}  // namespace nyx::mcp

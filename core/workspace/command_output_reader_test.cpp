#include "core/workspace/command_output_reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "async/notify.hpp"
#include "async/runtime.hpp"
#include "async/timeout.hpp"

namespace nyx::workspace {
namespace {

using Descriptor = boost::asio::posix::stream_descriptor;

class CommandOutputReader : public ::testing::Test {
 protected:
  // A pipe whose non-blocking read end is one of the command's streams; the
  // write end is the test's.
  int open_pipe(std::optional<Descriptor>& read_end) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    EXPECT_EQ(::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
    read_end.emplace(rt_.executor(), fds[0]);
    return fds[1];
  }

  static void write_all(int fd, const std::string& data) {
    ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  }

  // Reads with the deadline already passed, as a zero time limit gives.
  bool read_after_deadline() {
    return rt_.block_on(read_command_output({&out_, &err_}, &capture_, nullptr, clock_, clock_->now()));
  }

  async::Runtime rt_{{.worker_threads = 1}};
  std::shared_ptr<async::ManualClock> clock_ = std::make_shared<async::ManualClock>();
  std::optional<Descriptor> out_, err_;
  BoundedCapture capture_;
};

// Output that was complete before the first read is all taken, over several
// reads, and the command is not timed out.
TEST_F(CommandOutputReader, PipesThatEndedBeforeTheDeadlineGiveTheirWholeOutput) {
  const int out = open_pipe(out_);
  const int err = open_pipe(err_);
  const std::string big(20000, 'o');
  write_all(out, big);
  write_all(err, "e\n");
  ::close(out);
  ::close(err);

  EXPECT_FALSE(read_after_deadline());
  EXPECT_EQ(capture_.total_bytes(), big.size() + 2);
  EXPECT_FALSE(out_ || err_);
}

TEST_F(CommandOutputReader, AnOpenPipeTimesOutKeepingWhatWasWaiting) {
  const int out = open_pipe(out_);
  const int err = open_pipe(err_);
  ::close(err);
  write_all(out, "partial\n");

  EXPECT_TRUE(read_after_deadline());
  EXPECT_EQ(capture_.head(), "partial\n");
  EXPECT_TRUE(out_);
  ::close(out);
}

// Puts back into the pipe as much as each chunk took out, so the command's
// output never runs dry.
class RefillingObserver : public CommandOutputObserver {
 public:
  explicit RefillingObserver(int fd) : fd_(fd) {}
  boost::asio::awaitable<void> on_output_delta(std::string text) override {
    const ssize_t n = ::write(fd_, std::string(text.size(), 'w').data(), text.size());
    if (n > 0) refilled += static_cast<std::uint64_t>(n);
    co_return;
  }
  boost::asio::awaitable<void> on_output_complete(CommandOutputSummary) override { co_return; }
  std::uint64_t refilled = 0;

 private:
  int fd_;
};

// A writer that never stops cannot hold the reader past the deadline: it
// takes one pipe's worth and goes, though the pipe is still full.
TEST_F(CommandOutputReader, AWriterThatNeverStopsIsCutAtOnePipesWorth) {
  const int out = open_pipe(out_);
  const int err = open_pipe(err_);
  ::close(err);
  ASSERT_EQ(::fcntl(out, F_SETFL, O_NONBLOCK), 0);
  const auto capacity = static_cast<std::uint64_t>(::fcntl(out, F_GETPIPE_SZ));
  write_all(out, std::string(capacity, 'w'));
  auto observer = std::make_shared<RefillingObserver>(out);

  EXPECT_TRUE(rt_.block_on(read_command_output({&out_, &err_}, &capture_, observer, clock_, clock_->now())));
  EXPECT_EQ(capture_.total_bytes(), capacity);
  EXPECT_EQ(observer->refilled, capacity);
  ::close(out);
}

// A consumer that never takes what it is handed.
class StalledReaderObserver : public CommandOutputObserver {
 public:
  boost::asio::awaitable<void> on_output_delta(std::string text) override {
    offered.push_back(std::move(text));
    co_await never_.wait();
  }
  boost::asio::awaitable<void> on_output_complete(CommandOutputSummary) override { co_return; }
  std::vector<std::string> offered;

 private:
  async::Notify never_;
};

// Back-pressure from the consumer cannot hold the reader past the deadline:
// the stalled chunk is given up and what the pipe held meanwhile is captured,
// never offered.
TEST_F(CommandOutputReader, AStalledObserverDoesNotHoldTheReaderPastTheDeadline) {
  const int out = open_pipe(out_);
  const int err = open_pipe(err_);
  ::close(err);
  write_all(out, "first\n");
  auto observer = std::make_shared<StalledReaderObserver>();
  auto reading = rt_.spawn(async::with_timeout(
      std::chrono::seconds(30), read_command_output({&out_, &err_}, &capture_, observer, clock_,
                                                    clock_->now() + std::chrono::seconds(1))));
  ASSERT_TRUE(clock_->wait_for_sleepers(1));  // the first chunk is offered, the deadline armed
  write_all(out, "second\n");
  clock_->advance(std::chrono::seconds(1));

  const auto timed_out = rt_.block_on(reading.join());
  ASSERT_TRUE(timed_out) << "the reader did not return";
  EXPECT_TRUE(*timed_out);
  EXPECT_EQ(observer->offered, std::vector<std::string>{"first\n"});
  EXPECT_EQ(capture_.head(), "first\nsecond\n");
  ::close(out);
}

}  // namespace
}  // namespace nyx::workspace

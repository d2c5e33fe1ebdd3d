#include "core/mcp/transport/pipe_writer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/runtime.hpp"
#include "async/timeout.hpp"

namespace nyx::mcp {
namespace {

using namespace std::chrono_literals;

// Reads `n` bytes from `fd`, giving up after a generous pause.
std::string read_bytes(int fd, std::size_t n) {
  std::string got;
  char buf[65536];
  while (got.size() < n) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 30000) <= 0) break;
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r <= 0) break;
    got.append(buf, static_cast<std::size_t>(r));
  }
  return got;
}

TEST(McpPipeWriter, AFullQueueHoldsWritersBackAndUnwrittenLinesCanBeWithdrawn) {
  async::Runtime rt;
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
  auto writer = PipeWriter::create(rt.executor(), fds[1]);

  // Nobody reads: the first line fills the pipe and stays half written.
  const std::string head(1 << 20, 'h');
  auto first = writer->try_write(head + "\n");
  ASSERT_TRUE(first);
  std::vector<std::uint64_t> tickets;
  for (int i = 1; i < 100; ++i) {
    auto t = writer->try_write("line " + std::to_string(i) + "\n");
    ASSERT_TRUE(t) << i;
    tickets.push_back(*t);
  }
  EXPECT_EQ(writer->queued_lines(), PipeWriter::kMaxQueuedLines);
  bool full = false;
  EXPECT_FALSE(writer->try_write("refused\n", &full));
  EXPECT_TRUE(full);
  // A waiting writer gets in once a line is withdrawn.
  auto late = rt.block_on(
      [](std::shared_ptr<PipeWriter> writer,
         std::uint64_t ticket) -> boost::asio::awaitable<std::optional<std::optional<std::uint64_t>>> {
        auto ex = co_await boost::asio::this_coro::executor;
        // On this task's strand: the writer has reached its wait before the line goes.
        auto waiting = async::spawn(ex, writer->write("last\n"));
        co_await boost::asio::post(ex, boost::asio::use_awaitable);
        writer->withdraw(ticket);  // "line 50"
        co_return co_await async::with_timeout(30s, waiting.join());
      }(writer, tickets[49]));
  ASSERT_TRUE(late);
  EXPECT_TRUE(*late);
  // Part of it is in the pipe: it stays.
  writer->withdraw(*first);
  EXPECT_EQ(writer->queued_lines(), PipeWriter::kMaxQueuedLines);

  std::string expected = head + "\n";
  for (int i = 1; i < 100; ++i) {
    if (i != 50) expected += "line " + std::to_string(i) + "\n";
  }
  expected += "last\n";
  EXPECT_EQ(read_bytes(fds[0], expected.size()), expected);

  writer->close();
  EXPECT_FALSE(rt.block_on(writer->write("closed\n")));
  ::close(fds[0]);
}

}  // namespace
}  // namespace nyx::mcp

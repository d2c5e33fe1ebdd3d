#include "async/send_all.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "async/runtime.hpp"

namespace nyx::async {
namespace {

class SendAllTest : public ::testing::Test {
 protected:
  Runtime rt{{.worker_threads = 1}};
};

TEST_F(SendAllTest, WaitsForRoomAndKeepsTheOrder) {
  auto [tx, rx] = mpsc::channel<int>(1);
  // The items are the task's own: nothing of the caller is used once it waits.
  auto h = rt.spawn(send_all(std::vector<int>{1, 2, 3}, tx, CancellationToken()));
  std::vector<int> got;
  for (int i = 0; i < 3; ++i) got.push_back(*rt.block_on(rx.recv()));
  EXPECT_TRUE(rt.block_on(h.join()));
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
}

TEST_F(SendAllTest, StopsWhenCancelledWhileFullOrWhenTheReceiverIsGone) {
  auto [tx, rx] = mpsc::channel<int>(1);
  CancellationToken cancel;
  auto h = rt.spawn(send_all(std::vector<int>{1, 2, 3}, tx, cancel));
  cancel.cancel();
  EXPECT_FALSE(rt.block_on(h.join()));
  // The first fitted; the rest were not sent.
  EXPECT_EQ(rx.try_recv().value, 1);
  EXPECT_EQ(rx.try_recv().status, mpsc::RecvStatus::Empty);

  { auto gone = std::move(rx); }
  EXPECT_FALSE(rt.block_on(send_all(std::vector<int>{3}, tx, CancellationToken())));
}

}  // namespace
}  // namespace nyx::async

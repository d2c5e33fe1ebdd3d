#include "async/send_all.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "async/runtime.hpp"

namespace nyx::async {
namespace {

using namespace std::chrono_literals;

class SendAllTest : public ::testing::Test {
 protected:
  Runtime rt{{.worker_threads = 1}};
};

TEST_F(SendAllTest, WaitsForRoomAndKeepsTheOrder) {
  auto [tx, rx] = mpsc::channel<int>(1);
  CancellationToken cancel;
  std::vector<int> items{1, 2, 3};
  auto h = rt.spawn(send_all(items, tx, cancel));
  std::vector<int> got;
  for (int i = 0; i < 3; ++i) got.push_back(*rt.block_on(rx.recv()));
  EXPECT_TRUE(rt.block_on(h.join()));
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(items.empty());
}

TEST_F(SendAllTest, StopsWhenCancelledWhileFullOrWhenTheReceiverIsGone) {
  auto [tx, rx] = mpsc::channel<int>(1);
  CancellationToken cancel;
  std::vector<int> items{1, 2};
  auto h = rt.spawn(send_all(items, tx, cancel));
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(h.is_finished());  // waits for room for the second
  cancel.cancel();
  EXPECT_FALSE(rt.block_on(h.join()));

  std::vector<int> more{3};
  { auto gone = std::move(rx); }
  EXPECT_FALSE(rt.block_on(send_all(more, tx, CancellationToken())));
}

}  // namespace
}  // namespace nyx::async

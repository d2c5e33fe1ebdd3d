#include "async/own_cancellation.hpp"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "async/cancellation_token.hpp"
#include "async/runtime.hpp"
#include "async/timeout.hpp"

namespace nyx::async {
namespace {

using namespace std::chrono_literals;

// How a piece of work ended once its error was caught: the error alone
// cannot tell a time-out around the work from an aborted read inside it.
enum class Ending { Running, Failed, Cancelled };

Awaitable<int> record_ending(bool abort_itself, Ending* ending) {
  *ending = Ending::Running;
  try {
    if (abort_itself) throw boost::system::system_error(boost::asio::error::operation_aborted);
    co_await CancellationToken().cancelled();
  } catch (...) {
  }
  *ending = Ending::Cancelled;
  co_await throw_if_cancelled();
  *ending = Ending::Failed;
  co_return 1;
}

TEST(OwnCancellationTest, OnlyTheTasksOwnCancellationCounts) {
  Runtime rt{{.worker_threads = 2}};
  Ending ending;
  EXPECT_EQ(rt.block_on(with_timeout(1h, record_ending(true, &ending))), 1);
  EXPECT_EQ(ending, Ending::Failed) << "an aborted operation inside the work is its failure";

  EXPECT_FALSE(rt.block_on(with_timeout(0ms, record_ending(false, &ending))).has_value());
  EXPECT_EQ(ending, Ending::Cancelled) << "the time-out around the work stays a cancellation";
}

}  // namespace
}  // namespace nyx::async

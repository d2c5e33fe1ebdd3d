#include "async/own_cancellation.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

namespace nyx::async {

Awaitable<void> throw_if_cancelled() {
  // Awaiting this coroutine already throws in a cancelled task; the check
  // holds also where a task turned that off (this_coro::throw_if_cancelled).
  auto state = co_await boost::asio::this_coro::cancellation_state;
  if (state.cancelled() != boost::asio::cancellation_type::none)
    throw boost::system::system_error(boost::asio::error::operation_aborted);
}

}  // namespace nyx::async

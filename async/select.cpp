/*
 * Matches the error code's value and category, never the message text.
 */
#include "async/select.hpp"

#include <boost/asio/error.hpp>

namespace nyx::async::detail {

bool is_abort(const boost::system::system_error& e) {
  return e.code() == boost::asio::error::operation_aborted;
}

}  // namespace nyx::async::detail

#pragma once

#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "async/runtime.hpp"
#include "base/error.hpp"

namespace nyx::testing {

// The message of the error `op` fails with when run to its end on `rt`, or
// "no error" when it succeeds.
template <class T>
std::string error_of(async::Runtime& rt, boost::asio::awaitable<T> op) {
  try {
    rt.block_on(std::move(op));
    return "no error";
  } catch (const Error& e) {
    return e.what();
  }
}

}  // namespace nyx::testing

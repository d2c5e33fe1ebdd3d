/*
 * Runs a single io_context on one detached thread, started by the first call, and hands out its
 * executor.
 */
#include "net/transport_executor.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>

namespace nyx::net {

boost::asio::any_io_executor transport_executor() {
  struct IoThread {
    boost::asio::io_context context{1};
    // Keeps run() from returning while no work is pending.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{context.get_executor()};
  };
  static IoThread* io = [] {
    auto* t = new IoThread();
    std::thread([t] { t->context.run(); }).detach();
    return t;
  }();
  return io->context.get_executor();
}

}  // namespace nyx::net

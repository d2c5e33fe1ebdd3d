#pragma once

#include <boost/asio/any_io_executor.hpp>

namespace nyx::net {

// The executor of one I/O thread of the process's own, for clients built
// outside any runtime (or outliving it): their transfers are driven there and
// callers are resumed on their own executors. Never destroyed, since
// transfers may still end while the process exits.
boost::asio::any_io_executor transport_executor();

}  // namespace nyx::net

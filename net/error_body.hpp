#pragma once

#include <cstddef>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "net/http_client.hpp"

namespace nyx::net {

// An error answer's body only ends up in error texts, so a server or proxy
// that sends megabytes gets its first 64 KiB shown, marked " [truncated]";
// the rest is not read.
inline constexpr std::size_t kMaxErrorBodyBytes = 64 * 1024;

boost::asio::awaitable<std::string> read_error_body(HttpBodyStream body);

}  // namespace nyx::net

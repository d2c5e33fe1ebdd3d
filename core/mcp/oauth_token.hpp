#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/config/mcp_server_config.hpp"

namespace nyx::mcp {

// Asks the token endpoint for an access token with the client-credentials
// grant, bounded by `timeout_secs`.
boost::asio::awaitable<std::string> exchange_client_credentials(OAuthConfig oauth,
                                                                std::uint64_t timeout_secs);

}  // namespace nyx::mcp

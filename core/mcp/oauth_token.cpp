#include "core/mcp/oauth_token.hpp"

#include "base/error.hpp"

namespace nyx::mcp {

boost::asio::awaitable<std::string> exchange_client_credentials(OAuthConfig, std::uint64_t) {
  throw Error("OAuth client-credentials exchange is not available in this build");
  co_return std::string();
}

}  // namespace nyx::mcp

#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "async/task.hpp"
#include "net/http_client.hpp"
#include "web/resolve_public_target.hpp"

namespace nyx::web {

// Sent by every fetch client.
inline constexpr std::string_view kWebUserAgent = "nyx-code/0.7";

// Both clients follow no redirect, ignore the proxy variables of the
// environment and have no time-out of their own. Index 1: the error text,
// free of URL credentials.

// One proxy for http and https requests ("host:port" reads as an http proxy).
std::variant<net::HttpClient, std::string> build_proxy_client(async::Executor executor,
                                                              std::string_view proxy);

// No proxy; a host name connects only to the target's checked addresses.
std::variant<net::HttpClient, std::string> build_direct_client(async::Executor executor,
                                                               const ResolvedTarget& target);

}  // namespace nyx::web

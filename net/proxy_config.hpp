#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nyx::net {

// Proxies chosen by the caller, one per request scheme. Nothing is read from
// the environment here: absent means a direct connection.
struct ProxyConfig {
  std::optional<std::string> http;   // for http:// requests
  std::optional<std::string> https;  // for https:// requests (CONNECT tunnel)
};

// Throws HttpError (InvalidProxy) unless `url` is a proxy URL this client can
// use: scheme http, https, socks4, socks4a, socks5 or socks5h (http when
// none is written), a host, and a valid port. The message shows the URL with
// its credentials hidden.
void validate_proxy_url(std::string_view url);

}  // namespace nyx::net

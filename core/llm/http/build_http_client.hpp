#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/llm/http/http_client.hpp"
#include "net/http_client.hpp"
#include "net/http_headers.hpp"

namespace nyx::llm::http {

// The proxies taken from the environment: `http_proxy` (else `HTTP_PROXY`)
// for http URLs and `https_proxy` (else `HTTPS_PROXY`, else the HTTP proxy)
// for https URLs. Nothing else is consulted: no ALL_PROXY, no NO_PROXY, no
// system settings.
struct ExplicitProxyConfig {
  std::optional<std::string> http_proxy;
  std::optional<std::string> https_proxy;

  static ExplicitProxyConfig from_env();
};

// The general HTTP client of the model and MCP transports, with the proxies
// of the environment, a limit on each whole request (streamed bodies
// included) when `timeout` is given, and default headers. Fails with
// "Invalid HTTP proxy URL: {}" / "Invalid HTTPS proxy URL: {}" (credentials
// in the URL hidden) or "Failed to build HTTP client". TLS peers are always
// verified.
net::HttpClient build_http_client(std::optional<std::chrono::milliseconds> timeout,
                                  std::optional<net::HttpHeaders> default_headers);

// A StandardHttpClient over a client with no time-out and no default headers;
// fails with "failed to build default HTTP client" and the cause. Each call
// gives a transport with a pool of its own.
std::shared_ptr<HttpClient> default_http_client();

}  // namespace nyx::llm::http

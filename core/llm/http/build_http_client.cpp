#include "core/llm/http/build_http_client.hpp"

#include <fmt/format.h>

#include <mutex>

#include "core/llm/http/base_url.hpp"
#include "core/llm/http/standard_http_client.hpp"
#include "net/display_url.hpp"
#include "net/http_error.hpp"
#include "net/proxy_config.hpp"
#include "net/transport_executor.hpp"

namespace nyx::llm::http {

namespace {

void check_proxy(const std::string& url, const char* what) {
  try {
    net::validate_proxy_url(url);
  } catch (const std::exception& e) {
    throw nyx::Error(fmt::format("Invalid {} proxy URL: {}", what, net::display_url(url)), e);
  }
}

}  // namespace

ExplicitProxyConfig ExplicitProxyConfig::from_env() {
  ExplicitProxyConfig config;
  config.http_proxy = first_non_empty_env("http_proxy", "HTTP_PROXY");
  config.https_proxy = first_non_empty_env("https_proxy", "HTTPS_PROXY");
  if (!config.https_proxy) config.https_proxy = config.http_proxy;
  return config;
}

net::HttpClient build_http_client(std::optional<std::chrono::milliseconds> timeout,
                                  std::optional<net::HttpHeaders> default_headers) {
  net::HttpClientOptions options;
  options.timeout = timeout;
  if (default_headers) options.default_headers = std::move(*default_headers);
  const ExplicitProxyConfig proxies = ExplicitProxyConfig::from_env();
  if (proxies.http_proxy) {
    check_proxy(*proxies.http_proxy, "HTTP");
    options.proxy.http = proxies.http_proxy;
  }
  if (proxies.https_proxy) {
    check_proxy(*proxies.https_proxy, "HTTPS");
    options.proxy.https = proxies.https_proxy;
  }
  try {
    return net::HttpClient(net::transport_executor(), std::move(options));
  } catch (const std::exception& e) {
    throw nyx::Error("Failed to build HTTP client", e);
  }
}

std::shared_ptr<HttpClient> default_http_client() {
  try {
    return std::make_shared<StandardHttpClient>(build_http_client(std::nullopt, std::nullopt));
  } catch (const std::exception& e) {
    throw nyx::Error("failed to build default HTTP client", e);
  }
}

}  // namespace nyx::llm::http

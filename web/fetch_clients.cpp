/*
 * Builds the HTTP clients for web fetches, one through a proxy and one direct, from the same base
 * options. Standard exceptions from checking the proxy or building a client come back as text in
 * the variant, after URLs in the message have been sanitized.
 */
#include "web/fetch_clients.hpp"

#include <algorithm>
#include <exception>
#include <iterator>

#include "net/http_error.hpp"
#include "web/sanitize_http_urls.hpp"

namespace nyx::web {

namespace {

net::HttpClientOptions shared_options() {
  net::HttpClientOptions options;
  options.default_headers.add("User-Agent", std::string(kWebUserAgent));
  return options;
}

}  // namespace

std::variant<net::HttpClient, std::string> build_proxy_client(async::Executor executor,
                                                              std::string_view proxy) {
  using Result = std::variant<net::HttpClient, std::string>;
  auto options = shared_options();
  try {
    // Checked on its own first, so a bad URL is reported as a configuration error and not as a
    // failed client start.
    net::validate_proxy_url(proxy);
  } catch (const std::exception& e) {
    return Result(std::in_place_index<1>,
                  "Invalid configured web proxy URL: " + sanitize_http_urls(e.what()));
  }
  options.proxy.http = std::string(proxy);
  options.proxy.https = std::string(proxy);
  try {
    return Result(std::in_place_index<0>, net::HttpClient(std::move(executor), std::move(options)));
  } catch (const std::exception& e) {
    return Result(std::in_place_index<1>,
                  "Failed to initialize HTTP proxy client: " + sanitize_http_urls(e.what()));
  }
}

std::variant<net::HttpClient, std::string> build_direct_client(async::Executor executor,
                                                               const ResolvedTarget& target) {
  using Result = std::variant<net::HttpClient, std::string>;
  auto options = shared_options();
  // A literal address has no name to look up, so nothing is pinned for it. For a host name the
  // pins tie the connection to the addresses already checked.
  if (!target.is_ip_literal) {
    // One entry per port the checked addresses carry (the URL's own port).
    for (const auto& a : target.addrs) {
      // Addresses with the same port share one entry: two addresses on port 443 give one pinned
      // host that lists both.
      auto it = std::find_if(options.pinned_hosts.begin(), options.pinned_hosts.end(),
                             [&](const net::PinnedHost& p) { return p.port == a.port; });
      if (it == options.pinned_hosts.end()) {
        options.pinned_hosts.push_back({target.host, a.port, {}});
        it = std::prev(options.pinned_hosts.end());
      }
      it->addresses.push_back(a.ip.v6 ? ipv6_compressed(a.ip.bytes) : a.ip.display());
    }
  }
  try {
    return Result(std::in_place_index<0>, net::HttpClient(std::move(executor), std::move(options)));
  } catch (const std::exception& e) {
    return Result(std::in_place_index<1>,
                  "Failed to initialize HTTP client: " + sanitize_http_urls(e.what()));
  }
}

}  // namespace nyx::web

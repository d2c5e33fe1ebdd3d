/*
 * Fetches result pages over HTTP and translates client failures into SearchError. with_proxy
 * checks a proxy address before a fetcher exists, and fetch applies it to both schemes. Each fetch
 * builds its own client, so calls share no connection state through the fetcher. Errors carry a
 * transient flag that separates failures which may pass from those a repeat would not cure.
 */
#include "search/http_fetcher.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include <fmt/format.h>

#include "base/text/ascii_case.hpp"
#include "net/http_client.hpp"
#include "net/http_error.hpp"
#include "net/proxy_config.hpp"
#include "search/search_error.hpp"
#include "web/sanitize_http_urls.hpp"

namespace nyx::search {

namespace asio = boost::asio;

namespace {

bool allowed_proxy_scheme(std::string_view url) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return true;  // host:port, an http proxy
  const auto scheme = text::ascii_lowercase(url.substr(0, sep));
  return scheme == "http" || scheme == "https" || scheme == "socks5" || scheme == "socks5h";
}

// Cancellation is not a search failure: it leaves this function as an operation_aborted exception,
// so the caller's own throw is then not reached. Other errors are returned for the caller to
// throw.
SearchError from_http_error(const net::HttpError& e) {
  if (e.kind() == net::HttpErrorKind::Cancelled)
    throw boost::system::system_error(asio::error::operation_aborted);
  const auto kind =
      e.kind() == net::HttpErrorKind::Timeout ? SearchErrorKind::Timeout : SearchErrorKind::Network;
  // Client texts may carry the proxy's credentials.
  SearchError error(kind, web::sanitize_http_urls(e.what()));
  // These failures depend on the request or the server's setup, so the same request would be
  // expected to fail again.
  if (e.kind() == net::HttpErrorKind::BodyTooLarge || e.kind() == net::HttpErrorKind::Tls ||
      e.kind() == net::HttpErrorKind::InvalidRequest || e.kind() == net::HttpErrorKind::TooManyRedirects)
    error.set_transient(false);
  return error;
}

}  // namespace

HttpFetcher HttpFetcher::with_proxy(std::string_view proxy_url) {
  // The scheme is checked first to give a clear message; validate_proxy_url then judges the rest
  // of the address.
  if (!allowed_proxy_scheme(proxy_url))
    throw SearchError(SearchErrorKind::InvalidProxy,
                      "proxy URL scheme must be http, https, socks5 or socks5h");
  try {
    net::validate_proxy_url(proxy_url);
  } catch (const net::HttpError& e) {
    throw SearchError(SearchErrorKind::InvalidProxy, fmt::format("invalid proxy URL: {}", e.what()));
  }
  HttpFetcher fetcher;
  fetcher.proxy_ = std::string(proxy_url);
  return fetcher;
}

async::Awaitable<std::string> HttpFetcher::fetch(std::string url, std::chrono::milliseconds timeout) {
  net::HttpClientOptions options;
  options.default_headers.add("User-Agent", std::string(kSearchUserAgent));
  options.default_headers.add("Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
  // 8 shifted left by 20 is 8,388,608 bytes (8 MiB); a larger body ends as a BodyTooLarge error.
  options.max_body_bytes = std::size_t{8} << 20;
  if (proxy_) {
    options.proxy.http = *proxy_;
    options.proxy.https = *proxy_;
  }
  net::HttpResponse response;
  try {
    // The client runs on the executor of the awaiting coroutine.
    net::HttpClient client(co_await asio::this_coro::executor, std::move(options));
    net::HttpRequest request("GET", std::move(url));
    request.timeout = timeout;
    request.follow_redirects = true;
    response = co_await client.send(std::move(request));
  } catch (const net::HttpError& e) {
    throw from_http_error(e);
  }
  // Tested before the general range, which would report 429 as a plain HttpStatus error and, being
  // below 500, as not transient.
  if (response.status == 429) throw SearchError(SearchErrorKind::RateLimited, "HTTP 429 Too Many Requests");
  if (response.status < 200 || response.status > 299) {
    SearchError error(SearchErrorKind::HttpStatus, fmt::format("HTTP {}", response.status));
    // A 503 is marked transient, a 404 is not.
    error.set_transient(response.status >= 500);
    throw error;
  }
  co_return std::move(response.body);
}

}  // namespace nyx::search

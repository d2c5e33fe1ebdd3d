#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "search/page_fetcher.hpp"

namespace nyx::search {

// Result pages over plain HTTP(S), directly or through one proxy. Redirects
// are followed; the proxy variables of the environment are not read.
class HttpFetcher final : public PageFetcher {
 public:
  HttpFetcher() = default;
  // Throws SearchError (InvalidProxy) unless the text is a proxy URL with the
  // scheme http, https, socks5 or socks5h ("host:port" reads as http).
  static HttpFetcher with_proxy(std::string_view proxy_url);

  const std::optional<std::string>& proxy() const { return proxy_; }

  async::Awaitable<std::string> fetch(std::string url, std::chrono::milliseconds timeout) override;

 private:
  std::optional<std::string> proxy_;
};

// Sent with every engine request: the engines answer bots with other pages.
inline constexpr std::string_view kSearchUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36";

}  // namespace nyx::search

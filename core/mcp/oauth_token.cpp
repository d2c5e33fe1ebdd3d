#include "core/mcp/oauth_token.hpp"

#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/json/parser.hpp"
#include "core/llm/http/build_http_client.hpp"
#include "core/mcp/transport/http_headers.hpp"
#include "core/retry/status_text.hpp"
#include "net/display_url.hpp"
#include "net/http_client.hpp"
#include "net/url_parts.hpp"

namespace nyx::mcp {

namespace asio = boost::asio;

namespace {

std::string form_escape(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// The client secret travels in the body: plain http only to this machine.
void check_token_url(const std::string& url) {
  if (auto origin = net::url_origin(url)) {
    if (origin->scheme == "https") return;
    if (origin->scheme == "http" && net::is_loopback_host(origin->host)) return;
  }
  throw Error(fmt::format("OAuth token URL must use https: {}", net::display_url(url)));
}

}  // namespace

asio::awaitable<std::string> exchange_client_credentials(OAuthConfig oauth, std::uint64_t timeout_secs) {
  check_token_url(oauth.token_url);
  const std::string shown = net::display_url(oauth.token_url);
  std::optional<net::HttpClient> client;
  try {
    client.emplace(llm::http::build_http_client(http_time_limit(timeout_secs), std::nullopt));
  } catch (const std::exception& e) {
    throw Error("Failed to build HTTP client for OAuth token exchange", e);
  }
  std::string scope;
  for (const auto& s : oauth.scopes) scope += (scope.empty() ? "" : " ") + s;
  net::HttpRequest request("POST", oauth.token_url,
                           fmt::format("grant_type=client_credentials&client_id={}&client_secret={}&scope={}",
                                       form_escape(oauth.client_id),
                                       form_escape(oauth.client_secret.value_or("")), form_escape(scope)));
  request.headers.set("Content-Type", "application/x-www-form-urlencoded");
  net::HttpResponse response;
  std::exception_ptr failed;
  try {
    response = co_await client->send(std::move(request));
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    try {
      std::rethrow_exception(failed);
    } catch (const std::exception& e) {
      throw Error(fmt::format("OAuth token request to {} failed", shown), e);
    }
  }
  if (response.status < 200 || response.status > 299) {
    throw Error(fmt::format("OAuth token exchange failed at {} (HTTP {}): {}", shown,
                            retry::status_text(response.status), response.body));
  }
  try {
    auto v = json::parse(response.body);
    if (!v.is_object() || !v.contains("access_token") || !v["access_token"].is_string() ||
        !v.contains("token_type") || !v["token_type"].is_string()) {
      throw Error("missing access_token or token_type");
    }
    co_return v["access_token"].get<std::string>();
  } catch (const std::exception& e) {
    throw Error("Failed to parse OAuth token response", e);
  }
}

}  // namespace nyx::mcp

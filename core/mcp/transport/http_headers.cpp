/*
 * Prepares what an MCP HTTP transport needs to talk to its server and to report a refusal.
 * Building a client combines the helpers: configured headers are filtered into the defaults, and
 * the timeout becomes a limit that is never zero. No state is kept between calls.
 */
#include "core/mcp/transport/http_headers.hpp"

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/text/lossy_decode.hpp"
#include "core/llm/http/build_http_client.hpp"
#include "core/mcp/transport/transport.hpp"
#include "core/retry/status_text.hpp"

namespace nyx::mcp {

bool is_visible_ascii(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  return true;
}

bool is_sendable_header_value(std::string_view value) {
  // Bytes from 128 up pass, so UTF-8 text can be sent although is_visible_ascii rejects it. With a
  // signed char those bytes would be negative and fail the test against 32.
  for (unsigned char c : value) {
    if ((c < 32 && c != '\t') || c == 127) return false;
  }
  return true;
}

net::HttpHeaders mcp_default_headers(const std::map<std::string, std::string>& configured) {
  net::HttpHeaders h;
  h.set("Content-Type", "application/json");
  for (const auto& [name, value] : configured) {
    if (!net::is_valid_header_name(name) || !is_sendable_header_value(value)) continue;
    h.set(name, value);
  }
  return h;
}

std::optional<std::chrono::milliseconds> http_time_limit(std::uint64_t timeout_secs) {
  auto limit = request_deadline(timeout_secs);
  // A limit of 0 ms becomes 1 ms, so it stays a limit; an absent one stays absent.
  if (limit) limit = std::max(*limit, std::chrono::milliseconds(1));
  return limit;
}

net::HttpClient mcp_http_client(std::uint64_t timeout_secs,
                                const std::map<std::string, std::string>& headers) {
  try {
    return llm::http::build_http_client(http_time_limit(timeout_secs), mcp_default_headers(headers));
  } catch (const std::exception& e) {
    throw nyx::Error("Failed to build HTTP client", e);
  }
}

std::string trim_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

boost::asio::awaitable<std::string> http_failure_text(net::StreamedHttpResponse response) {
  std::string body;
  try {
    body = co_await response.body.read_all();
  } catch (const std::exception&) {
    // The status is still reported when the body cannot be read; the text then ends after the
    // colon.
    body.clear();
  }
  co_return fmt::format("MCP server returned HTTP {}: {}", retry::status_text(response.status),
                        text::from_utf8_lossy(body));
}

}  // namespace nyx::mcp

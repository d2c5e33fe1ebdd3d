#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.hpp"

namespace nyx::mcp {

// The default headers of an MCP HTTP transport: "Content-Type:
// application/json", then the configured ones (a later one replaces an
// earlier of the same name). Entries with an invalid name, or a value holding
// a control byte other than tab, are skipped.
net::HttpHeaders mcp_default_headers(const std::map<std::string, std::string>& configured);

// Tab and the bytes 32 to 126 only.
bool is_visible_ascii(std::string_view value);
// No byte below 32 but tab, and no 127.
bool is_sendable_header_value(std::string_view value);

// The limit of `timeout_secs` on a whole exchange: none when too far to
// represent, and 0 fails at once rather than meaning none.
std::optional<std::chrono::milliseconds> http_time_limit(std::uint64_t timeout_secs);

// The client of one transport: `timeout_secs` bounds each whole exchange,
// streamed bodies included. Fails with "Failed to build HTTP client".
net::HttpClient mcp_http_client(std::uint64_t timeout_secs,
                                const std::map<std::string, std::string>& headers);

// A URL without its trailing slashes.
std::string trim_trailing_slashes(std::string url);

// "MCP server returned HTTP {status} {reason}: {body}", the body read from
// `response` as far as it can be.
boost::asio::awaitable<std::string> http_failure_text(net::StreamedHttpResponse response);

}  // namespace nyx::mcp

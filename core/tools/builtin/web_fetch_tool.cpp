/*
 * Fetches a web page or PDF and returns a window of its converted text, with metadata on range and
 * sources. execute checks the arguments, picks a proxy and runs fetch_url under a single timeout.
 * fetch_url loops over hops: it validates the URL, builds a client, sends the request, and then
 * either moves on to a redirect target or converts the body and returns. Its ordinary failures
 * travel back as text, which execute turns into error outputs.
 */
#include "core/tools/builtin/web_fetch_tool.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "async/runtime.hpp"
#include "async/timeout.hpp"
#include "base/text/ascii_case.hpp"
#include "base/text/lossy_decode.hpp"
#include "base/text/parse_decimal.hpp"
#include "base/text/trim.hpp"
#include "base/text/utf8.hpp"
#include "core/retry/status_text.hpp"
#include "net/http_client.hpp"
#include "net/http_error.hpp"
#include "web/fetch_clients.hpp"
#include "web/html_convert.hpp"
#include "web/html_scan.hpp"
#include "web/pdf_text.hpp"
#include "web/sanitize_http_urls.hpp"
#include "web/url_rules.hpp"
#include "web/web_proxy.hpp"

namespace nyx::tools::builtin {

namespace asio = boost::asio;
using FetchResult = std::variant<FetchedPage, std::string>;

namespace {

// Counts HTTP redirects and meta refreshes together; with the first request that makes at most 11
// requests for a fetch.
constexpr int kMaxRedirects = 10;
constexpr std::size_t kDefaultMaxChars = 50000;
// A larger max_chars is clamped to this, not refused, and the range metadata reports the clamping.
constexpr std::size_t kMaxChars = 100000;
constexpr std::uint64_t kDefaultTimeoutSeconds = 30;
constexpr std::uint64_t kMaxTimeoutSeconds = 120;

FetchResult failed(std::string text) { return FetchResult(std::in_place_index<1>, std::move(text)); }

// Both callers run this inside a catch block, so the exception thrown for a cancelled transfer
// leaves fetch_url and does not become a failure text.
std::string client_error_text(const net::HttpError& e) {
  // The client reports the abort of an abandoned transfer as its own error
  // kind; the caller must see it as the cancellation it is.
  if (e.kind() == net::HttpErrorKind::Cancelled) {
    throw boost::system::system_error(asio::error::operation_aborted);
  }
  // Library texts may hold a URL with credentials.
  return web::sanitize_http_urls(e.what());
}

// Accepts tab and 0x20 to 0x7E; an empty string passes.
bool visible_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

// "Text/HTML; charset=utf-8" becomes "text/html". Without a semicolon find gives npos and the
// whole value is used.
std::string media_type(std::string_view content_type) {
  return text::ascii_lowercase(text::trim(content_type.substr(0, content_type.find(';'))));
}

// A page's meta refresh target, else its content in the requested format.
struct ScannedHtml {
  std::optional<std::string> refresh;
  std::string content;
};

// Other 3xx codes, such as 304, are not followed and end in the status error of fetch_url.
bool is_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string too_many_redirects() {
  return fmt::format("Too many redirects while fetching URL (max: {})", kMaxRedirects);
}
std::string too_large() { return fmt::format("Response too large (max: {} bytes)", kWebFetchMaxBodyBytes); }

}  // namespace

ToolOutput invalid_fetch_argument(std::string message) {
  // The kind takes its copy first, because the next line moves the message away.
  auto kind = ToolErrorKind(ToolErrorKind::InvalidArgument{message});
  return ToolOutput::error(std::move(message)).with_error_kind(std::move(kind));
}

// Parameters are taken by value so that the coroutine frame owns them across its suspensions.
// `current` is the only state carried from one hop to the next, and it is replaced only once a
// redirect target has been accepted.
asio::awaitable<FetchResult> fetch_url(web::Url url, std::string format, bool body_only,
                                       std::optional<std::string> proxy, FetchTargetResolver resolver) {
  web::Url current = std::move(url);
  const auto executor = co_await asio::this_coro::executor;
  for (int hop = 0;; ++hop) {
    // Repeated on every hop, since a redirect can point to a target that the check of the first
    // URL knows nothing about.
    if (auto error = web::validate_url_target(current)) co_return failed(*error);

    // A new client is made for each hop, because a direct one is built from that hop's resolved
    // target. It is declared outside the branches so that it lives until the body has been read.
    std::optional<net::HttpClient> client;
    if (proxy) {
      auto built = web::build_proxy_client(executor, *proxy);
      if (built.index() == 1) co_return failed(std::get<1>(built));
      client.emplace(std::move(std::get<0>(built)));
    } else {
      // Only direct hops resolve the target here; with a proxy this step is skipped.
      auto target = resolver ? co_await resolver(current) : co_await web::resolve_public_target(current);
      if (target.index() == 1) co_return failed(std::get<1>(target));
      auto built = web::build_direct_client(executor, std::get<0>(target));
      if (built.index() == 1) co_return failed(std::get<1>(built));
      client.emplace(std::move(std::get<0>(built)));
    }

    net::StreamedHttpResponse response;
    try {
      net::HttpRequest request("GET", current.serialize());
      response = co_await client->send_streaming(std::move(request));
    } catch (const net::HttpError& e) {
      co_return failed(fmt::format("Failed to fetch URL {}: {}", web::safe_url_for_diagnostic(current),
                                   client_error_text(e)));
    }
    const std::uint16_t status = response.status;

    if (is_redirect(status)) {
      // hop starts at 0, so hops 0 to 9 may lead on and a redirect answered on hop 10 is refused.
      if (hop == kMaxRedirects) co_return failed(too_many_redirects());
      const auto location = response.headers.get("location");
      if (!location) {
        co_return failed(
            fmt::format("HTTP {} redirect is missing a Location header", retry::status_text(status)));
      }
      if (!visible_ascii(*location)) co_return failed("Redirect Location header is not valid UTF-8");
      auto next = web::redirect_target(current, *location);
      if (next.index() == 1) co_return failed(std::get<1>(next));
      current = std::move(std::get<0>(next));
      continue;
    }
    if (status < 200 || status > 299) {
      co_return failed(fmt::format("HTTP {} for URL: {}", retry::status_text(status),
                                   web::safe_url_for_diagnostic(current)));
    }

    std::string content_type = response.headers.get("content-type").value_or("");
    // An unreadable type is treated as absent instead of failing the fetch; the body is then
    // handled as plain text unless it is recognised as a PDF.
    if (!visible_ascii(content_type)) content_type.clear();
    // Refuses by the declared length before any of the body is read: 5242880 passes and 5242881
    // does not. A missing or non-numeric length is let through, as the read loop counts the real
    // bytes.
    if (const auto length = response.headers.get("content-length")) {
      // Digits only; a value past 64 bits is too large as well.
      const auto digits = text::trim(*length);
      if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos &&
          text::parse_decimal_u64(digits).value_or(UINT64_MAX) > kWebFetchMaxBodyBytes) {
        co_return failed(too_large());
      }
    }
    std::string body;
    try {
      while (auto chunk = co_await response.body.next()) {
        // Checked before appending, so the buffer never grows past the limit even when the
        // declared length was absent or too small.
        if (body.size() + chunk->size() > kWebFetchMaxBodyBytes) co_return failed(too_large());
        body += *chunk;
      }
    } catch (const net::HttpError& e) {
      co_return failed("Failed to read response body: " + client_error_text(e));
    }

    FetchedPage page;
    page.content_type = media_type(content_type);
    // Must come before the lossy decoding, which would replace bytes that are not UTF-8 and so
    // damage a PDF.
    if (web::response_is_pdf(content_type, body)) {
      auto text = co_await web::pdf::extract_text(std::move(body));
      if (text.index() == 1) co_return failed(std::get<1>(text));
      page.document_kind = "pdf";
      page.content = std::move(std::get<0>(text));
      page.final_url = current.serialize();
      co_return FetchResult(std::in_place_index<0>, std::move(page));
    }
    std::string decoded = text::from_utf8_lossy(body);
    body.clear();
    if (page.content_type == "text/html") {
      // Scanning and converting a few MiB of HTML take a while: off the
      // runtime's workers.
      auto html = co_await async::spawn_blocking(
          [html = std::move(decoded), format, body_only]() mutable -> ScannedHtml {
            // Looked for in the whole document before it is cut down to its body, because a
            // refresh tag normally sits in the head. When one is found, no conversion is done.
            if (auto refresh = web::html_refresh_location(html)) return {std::move(refresh), {}};
            if (body_only) {
              // If no body is found, the whole document is converted.
              if (auto inner = web::extract_html_body(html)) html = std::move(*inner);
            }
            if (format == "html") return {std::nullopt, std::move(html)};
            // Any format other than "html" and "text" ends up as Markdown.
            return {std::nullopt, format == "text" ? web::html_to_text(html) : web::html_to_markdown(html)};
          });
      // Handled like an HTTP redirect: it uses the same hop budget, and its target is validated at
      // the top of the loop.
      if (html.refresh) {
        if (hop == kMaxRedirects) co_return failed(too_many_redirects());
        auto next = web::redirect_target(current, *html.refresh);
        if (next.index() == 1) co_return failed(std::get<1>(next));
        current = std::move(std::get<0>(next));
        continue;
      }
      page.document_kind = "html";
      page.content = std::move(html.content);
    } else {
      // Any other type, for example application/json, is returned as decoded text, and format and
      // body_only have no effect on it.
      page.document_kind = "text";
      page.content = std::move(decoded);
    }
    page.final_url = current.serialize();
    co_return FetchResult(std::in_place_index<0>, std::move(page));
  }
}

namespace {

// fetch_url reports failures only as text, so the rate limit has to be recognised from the
// wording; a 429 answer arrives as "HTTP 429 ...".
bool looks_rate_limited(std::string_view text) {
  const std::string lower = text::ascii_lowercase(text);
  return lower.find("429") != std::string::npos || lower.find("rate limit") != std::string::npos ||
         lower.find("too many requests") != std::string::npos;
}

// Non-negative integers that fit 64 bits; nothing for any other value.
std::optional<std::uint64_t> unsigned_integer(const json::Value& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// The index of the `chars`-th character of `s`, or its size.
std::size_t byte_at_char(std::string_view s, std::size_t chars) {
  std::size_t pos = 0;
  while (chars > 0 && pos < s.size()) {
    text::next_char(s, pos);
    --chars;
  }
  return pos;
}

}  // namespace

asio::awaitable<ToolOutput> WebFetchTool::execute(json::Value arguments, ToolContext context) const {
  // Once this check has passed, `arguments` is known to be an object, which the field lookups
  // below rely on.
  const json::Value* url_value =
      arguments.is_object() && arguments.contains("url") ? &arguments["url"] : nullptr;
  if (!url_value || !url_value->is_string()) co_return ToolOutput::error("url parameter is required");
  auto parsed = web::Url::parse(url_value->get<std::string>());
  if (parsed.index() == 1)
    co_return ToolOutput::error("URL must start with http:// or https:// and be valid");
  // Refuses a bad target before the proxy lookup and the timeout start.
  if (auto error = web::validate_url_target(std::get<0>(parsed))) co_return ToolOutput::error(*error);
  web::Url requested = web::sanitize_request_url(std::move(std::get<0>(parsed)));
  const auto requested_anchor = web::safe_http_source_url(requested.serialize());
  if (!requested_anchor) co_return ToolOutput::error("URL could not be normalized into a safe source anchor");

  // The contains test matters: operator[] on a non-const object would insert a null for a missing
  // key. The returned pointers stay valid only while `arguments` is left unchanged.
  const auto field = [&](const char* key) -> const json::Value* {
    return arguments.contains(key) ? &arguments[key] : nullptr;
  };
  const json::Value* format_value = field("format");
  // A format or body_only of the wrong type falls back to its default, whereas a bad offset or
  // max_chars is refused.
  const std::string format =
      format_value && format_value->is_string() ? format_value->get<std::string>() : "markdown";
  const json::Value* body_only_value = field("body_only");
  const bool body_only =
      body_only_value && body_only_value->is_boolean() ? body_only_value->get<bool>() : true;
  std::uint64_t offset = 0;
  if (const json::Value* v = field("offset")) {
    auto n = unsigned_integer(*v);
    if (!n) co_return invalid_fetch_argument("offset must be a non-negative integer");
    offset = *n;
  }
  std::uint64_t requested_max = kDefaultMaxChars;
  if (const json::Value* v = field("max_chars")) {
    auto n = unsigned_integer(*v);
    if (!n || *n == 0) co_return invalid_fetch_argument("max_chars must be a positive integer");
    requested_max = *n;
  }
  // The requested value is kept as well, since the metadata reports both.
  const std::uint64_t applied_max = std::min<std::uint64_t>(requested_max, kMaxChars);
  std::uint64_t timeout_seconds = kDefaultTimeoutSeconds;
  if (const json::Value* v = field("timeout")) {
    // A timeout that is no non-negative integer leaves the default of 30 in place; 500 is cut to
    // 120 below.
    if (auto n = unsigned_integer(*v)) timeout_seconds = *n;
  }
  timeout_seconds = std::min(timeout_seconds, kMaxTimeoutSeconds);

  // The first source that has a proxy wins: the search configuration, then the environment, then
  // the system settings.
  std::optional<std::string> proxy;
  if (context.search_config && context.search_config->headless &&
      context.search_config->headless->proxy_url) {
    proxy = *context.search_config->headless->proxy_url;
  }
  if (!proxy) proxy = web::explicit_web_proxy_from_env();
  if (!proxy) proxy = co_await web::system_web_proxy();

  // The time limit spans the whole chain of hops and the conversion, not each request; the proxy
  // lookup above lies outside it.
  auto outcome = co_await async::with_timeout(std::chrono::seconds(timeout_seconds),
                                              fetch_url(requested, format, body_only, proxy));
  if (!outcome) {
    co_return ToolOutput::error(fmt::format("Web fetch timed out after {} seconds", timeout_seconds))
        .with_error_kind(ToolErrorKind::Timeout{"web_fetch", timeout_seconds * 1000});
  }
  if (outcome->index() == 1) {
    std::string text = std::move(std::get<1>(*outcome));
    const bool limited = looks_rate_limited(text);
    auto output = ToolOutput::error(std::move(text));
    if (limited) output = std::move(output).with_error_kind(ToolErrorKind::RateLimited{std::nullopt});
    co_return output;
  }
  FetchedPage page = std::move(std::get<0>(*outcome));

  // Offsets count characters of the converted content, not bytes of the response. An offset equal
  // to the total is accepted and gives an empty page with eof set.
  const std::uint64_t total = text::char_count(page.content);
  if (offset > total) {
    co_return invalid_fetch_argument(
        fmt::format("offset {} exceeds converted content length {}", offset, total));
  }
  const std::string_view content(page.content);
  // For "héllo" with offset 1 and a maximum of 2, begin is 1 and end is 1 + 3 = 4, giving "él".
  // Then returned is 2, next is 3, and as 3 < 5 the page is truncated.
  const std::size_t begin = byte_at_char(content, offset);
  const std::size_t end = begin + byte_at_char(content.substr(begin), applied_max);
  std::string text(content.substr(begin, end - begin));
  const std::uint64_t returned = text::char_count(text);
  const std::uint64_t next = offset + returned;
  const bool truncated = next < total;
  // Appended after counting, so returned_chars and next_offset leave this notice out.
  if (truncated)
    text += fmt::format("\n\n... (more fetched content available; continue with offset={})\n", next);

  json::Value anchors = json::Value::array({*requested_anchor});
  const auto final_anchor = web::safe_http_source_url(page.final_url);
  if (!final_anchor)
    co_return ToolOutput::error("Final URL could not be normalized into a safe source anchor");
  // The requested address always comes first; the final one is added only when redirects or
  // normalizing made it differ.
  if (*final_anchor != *requested_anchor) anchors.push_back(*final_anchor);

  // For max_chars 200000 this shows requested 200000, applied 100000 and limit_clamped true.
  // next_offset is null exactly when eof is true.
  json::Value range = {{"offset", offset},
                       {"requested_max_chars", requested_max},
                       {"applied_max_chars", applied_max},
                       {"returned_chars", returned},
                       {"total_chars", total},
                       {"next_offset", truncated ? json::Value(next) : json::Value(nullptr)},
                       {"eof", !truncated},
                       {"limit_clamped", requested_max != applied_max}};
  json::Value metadata = {{"source_anchors", std::move(anchors)},
                          {"document_kind", page.document_kind},
                          {"content_type", page.content_type},
                          {"range", std::move(range)}};
  co_return ToolOutput::success_with(std::move(text)).with_metadata(std::move(metadata));
}

}  // namespace nyx::tools::builtin

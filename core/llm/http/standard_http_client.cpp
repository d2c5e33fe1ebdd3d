/*
 * Sends POST requests through the general HTTP client and returns the body either as decoded text
 * or as a stream. Both calls build the request the same way and race the send against the caller's
 * token; a cancelled send becomes an error. The streaming call hands a successful body over
 * unread, with a token that can abort the transfer, and reads an error body itself. Abort
 * exceptions pass through unwrapped on these paths, while other send and stream failures become
 * nyx::Error.
 */
#include "core/llm/http/standard_http_client.hpp"

#include <fmt/format.h>

#include <chrono>

#include "async/select.hpp"
#include "base/log.hpp"
#include "core/llm/http/metrics.hpp"
#include "core/llm/http/response_text.hpp"
#include "net/display_url.hpp"
#include "net/error_body.hpp"

namespace nyx::llm::http {

namespace asio = boost::asio;

namespace {

constexpr const char* kHttpLogTarget = "nyx_code_core::llm::http";

using Clock = std::chrono::steady_clock;

double elapsed_ms(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

net::HttpRequest post_request(std::string url, HeaderList headers, const RequestBody& body) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  for (auto& [name, value] : headers) request.headers.add(std::move(name), std::move(value));
  // A content type given by the caller wins over this default.
  if (!request.headers.contains("content-type")) request.headers.add("content-type", "application/json");
  // Shares the text with the caller's body instead of copying it, so a retry costs no second copy.
  request.shared_body = body.shared_text();
  return request;
}

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// Accepts tabs and the printable ASCII range 0x20 to 0x7E. "120" passes, as does an empty value;
// one byte such as 0xE9 rejects the whole value.
bool is_readable_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

// Sends `request` unless `cancel` fires first. Returns nothing when it did.
asio::awaitable<std::optional<net::StreamedHttpResponse>> send_unless_cancelled(
    net::HttpClient client, net::HttpRequest request, async::CancellationToken cancel,
    std::string_view context) {
  // Taken before the request is moved into the send, since the error message still needs it.
  const std::string url = net::display_url(request.url);
  try {
    auto r = co_await async::select_biased(cancel, client.send_streaming(std::move(request)));
    // Index 0 is the cancellation, index 1 the response.
    if (r.index() == 0) co_return std::nullopt;
    co_return std::move(std::get<1>(r));
  } catch (const std::exception& e) {
    // An abort must keep its own type so that code further up can recognise it; wrapped in
    // nyx::Error it would look like a failed send.
    if (async::is_operation_aborted(std::current_exception())) throw;
    throw nyx::Error(fmt::format("{} {}", context, url), e);
  }
}

class NetBodySource final : public ByteStream::Source {
 public:
  NetBodySource(net::HttpBodyStream body, async::CancellationToken abandon)
      : body_(std::move(body)), abandon_(std::move(abandon)) {}
  asio::awaitable<std::optional<std::string>> next() override { return body_.next(); }
  void cancel() override { abandon_.cancel(); }

 private:
  net::HttpBodyStream body_;
  async::CancellationToken abandon_;  // the exchange's own token: aborts the transfer
};

}  // namespace

// Shared by the stream and its running reads, while cancellers hold it weakly.
struct ByteStream::State {
  std::unique_ptr<Source> source;
  bool over = false;  // failed: later reads end at once
};

ByteStream::ByteStream(std::unique_ptr<Source> source)
    : state_(std::make_shared<State>(State{std::move(source), false})) {}

std::function<void()> ByteStream::canceller() const {
  // The weak pointer lets a canceller outlive the stream without keeping the transfer alive. Once
  // the state is gone, or if the stream never had one, calling it does nothing.
  return [weak = std::weak_ptr<State>(state_)] {
    if (auto state = weak.lock()) state->source->cancel();
  };
}

namespace {

// Takes the state by value so that the coroutine owns a share while it waits, even if the stream
// object is destroyed meanwhile. A stream without state reads as ended.
asio::awaitable<std::optional<std::string>> read_next(std::shared_ptr<ByteStream::State> state) {
  if (!state || state->over) co_return std::nullopt;
  try {
    co_return co_await state->source->next();
  } catch (const std::exception& e) {
    if (async::is_operation_aborted(std::current_exception())) throw;
    // Set for failures but not for aborts: the first read after a failure throws, and later ones
    // report the end without touching the source again.
    state->over = true;
    throw nyx::Error(fmt::format("Stream error: {}", e.what()));
  }
}

}  // namespace

asio::awaitable<std::optional<std::string>> ByteStream::next() { return read_next(state_); }

asio::awaitable<HttpResponse> StandardHttpClient::post(std::string url, HeaderList headers, RequestBody body,
                                                       async::CancellationToken cancel) {
  const auto start = Clock::now();
  const std::uint64_t request_bytes = body.text().size();
  // Bodies carry the conversation: traced, never logged at a higher level.
  if (log::enabled(log::Level::Trace)) {
    log::emit(log::Level::Trace, kHttpLogTarget,
              fmt::format("HTTP POST to {}: {}", net::display_url(url), body.text()), {});
  }
  // The url is copied here because the metrics record below still needs it.
  auto response = co_await send_unless_cancelled(client_, post_request(url, std::move(headers), body),
                                                 std::move(cancel), "Failed to send request to");
  if (!response) throw nyx::Error("HTTP request cancelled");

  std::string raw;
  if (is_success(response->status)) {
    raw = co_await response->body.read_all();
  } else {
    raw = co_await net::read_error_body(std::move(response->body));
  }
  HttpResponse out{response->status, decode_body_text(raw, response->headers.get("content-type"))};
  // Reached only after the whole body was read, so a failed exchange leaves no record. The size is
  // that of the decoded text: a Latin-1 é arrives as one byte and counts as two.
  maybe_record_metrics(HttpMetricsRecord{url, "POST", out.status, elapsed_ms(start), request_bytes,
                                         static_cast<std::uint64_t>(out.body.size()), false});
  co_return out;
}

asio::awaitable<StreamingHttpResponse> StandardHttpClient::post_streaming(std::string url, HeaderList headers,
                                                                          RequestBody body,
                                                                          async::CancellationToken cancel) {
  const auto start = Clock::now();
  const std::uint64_t request_bytes = body.text().size();
  net::HttpRequest request = post_request(url, std::move(headers), body);
  // Lets the reader of the body abandon it at once.
  async::CancellationToken abandon;
  // The request keeps this token and the body source gets it too, so cancelling the stream later
  // reaches the transfer.
  request.cancel = abandon;
  auto response = co_await send_unless_cancelled(client_, std::move(request), std::move(cancel),
                                                 "Failed to send streaming request to");
  if (!response) throw nyx::Error("HTTP streaming request cancelled");

  StreamingHttpResponse out;
  out.status = response->status;
  if (auto value = response->headers.get("retry-after"); value && is_readable_header_value(*value)) {
    out.retry_after = std::move(value);
  }
  // Recorded before any error body is read, so the duration ends at the response head and a
  // failure while reading that body does not lose the record.
  maybe_record_metrics(HttpMetricsRecord{url, "POST", out.status, elapsed_ms(start), request_bytes, 0, true});

  if (is_success(out.status)) {
    out.stream = ByteStream(std::make_unique<NetBodySource>(std::move(response->body), std::move(abandon)));
    co_return out;
  }
  std::optional<std::string> raw;
  try {
    raw = co_await net::read_error_body(std::move(response->body));
  } catch (const std::exception&) {
    // Other failures are swallowed: the caller still gets the status and retry_after, just no
    // error body.
    if (async::is_operation_aborted(std::current_exception())) throw;
  }
  if (raw) out.error_body = decode_body_text(*raw, response->headers.get("content-type"));
  co_return out;
}

}  // namespace nyx::llm::http

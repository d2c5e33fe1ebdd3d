#include "net/http_client.hpp"

#include <curl/curl.h>

#include <boost/asio/use_awaitable.hpp>
#include <memory>

#include "net/curl_engine.hpp"
#include "net/display_url.hpp"

namespace nyx::net {

namespace asio = boost::asio;

namespace detail {

class ClientCore {
 public:
  ClientCore(asio::any_io_executor executor, HttpClientOptions options)
      : options_(std::make_shared<HttpClientOptions>(std::move(options))),
        engine_(Engine::create(std::move(executor))) {
    if (options_->proxy.http) validate_proxy_url(*options_->proxy.http);
    if (options_->proxy.https) validate_proxy_url(*options_->proxy.https);
    for (const auto& h : options_->default_headers) validate_header(h);
    if (options_->stream_buffer_chunks == 0) options_->stream_buffer_chunks = 1;
  }

  std::shared_ptr<Transfer> prepare(HttpRequest request, bool streaming) const;

 private:
  std::shared_ptr<HttpClientOptions> options_;
  std::shared_ptr<Engine> engine_;
};

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

[[noreturn]] void refuse_url(const std::string& url, std::string_view reason) {
  throw HttpError(HttpErrorKind::InvalidRequest,
                  "invalid URL \"" + display_url(url) + "\": " + std::string(reason));
}

struct UrlParts {
  std::string scheme;
  std::string host;
};

UrlParts parse_request_url(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  const CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc == CURLUE_BAD_PORT_NUMBER) refuse_url(url, "bad port number");
  if (rc != CURLUE_OK) refuse_url(url, "not an absolute http or https URL");
  UrlParts parts;
  char* part = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
    parts.scheme = part;
    curl_free(part);
  }
  if (parts.scheme != "http" && parts.scheme != "https") refuse_url(url, "the scheme is not http or https");
  part = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &part, 0) == CURLUE_OK) {
    parts.host = part;
    curl_free(part);
  }
  if (parts.host.empty()) refuse_url(url, "no host");
  return parts;
}

bool is_token(std::string_view text) { return is_valid_header_name(text); }

}  // namespace

std::shared_ptr<Transfer> ClientCore::prepare(HttpRequest request, bool streaming) const {
  if (!is_token(request.method)) {
    throw HttpError(HttpErrorKind::InvalidRequest, "invalid HTTP method \"" + request.method + "\"");
  }
  // URLs with blanks or control bytes would be sent as the caller's text.
  for (unsigned char c : request.url) {
    if (c <= 0x20 || c == 0x7F) refuse_url(request.url, "it contains blanks or control characters");
  }
  const UrlParts parts = parse_request_url(request.url);
  for (const auto& h : request.headers) validate_header(h);

  TransferSettings s;
  s.method = std::move(request.method);
  s.url = std::move(request.url);
  s.host = parts.host;
  s.headers = std::move(request.headers);
  const HttpClientOptions& options = *options_;
  for (const auto& h : options.default_headers) {
    if (!s.headers.contains(h.name)) s.headers.add(h.name, h.value);
  }
  s.body = std::move(request.body);
  s.shared_body = std::move(request.shared_body);
  s.proxy = parts.scheme == "https" ? options.proxy.https : options.proxy.http;
  const auto timeout = request.timeout ? request.timeout : options.timeout;
  s.timeout_ms = timeout ? static_cast<long>(std::max<std::int64_t>(timeout->count(), 1)) : 0;
  s.follow_redirects = request.follow_redirects;
  s.streaming = streaming;
  s.stream_capacity = options.stream_buffer_chunks;
  s.max_body_bytes = options.max_body_bytes;
  s.cancel = std::move(request.cancel);
  s.client = options_;
  return std::make_shared<Transfer>(engine_, std::move(s));
}

namespace {

asio::awaitable<HttpResponse> send_whole(std::shared_ptr<ClientCore> core, HttpRequest request) {
  auto transfer = core->prepare(std::move(request), false);
  co_return co_await transfer->async_begin(asio::use_awaitable);
}

asio::awaitable<StreamedHttpResponse> send_streamed(std::shared_ptr<ClientCore> core, HttpRequest request) {
  auto transfer = core->prepare(std::move(request), true);
  HttpResponse head = co_await transfer->async_begin(asio::use_awaitable);
  co_return StreamedHttpResponse{head.status, std::move(head.headers), HttpBodyStream(std::move(transfer))};
}

asio::awaitable<std::optional<std::string>> read_chunk(std::shared_ptr<Transfer> transfer) {
  co_return co_await transfer->async_read(asio::use_awaitable);
}

asio::awaitable<std::string> read_whole(std::shared_ptr<Transfer> transfer) {
  std::string all;
  if (!transfer) co_return all;
  const std::size_t limit = transfer->max_body_bytes();
  while (auto chunk = co_await transfer->async_read(asio::use_awaitable)) {
    if (chunk->size() > limit - std::min(limit, all.size())) {
      transfer->abandon();
      throw transfer->body_too_large();
    }
    all += *chunk;
  }
  co_return all;
}

}  // namespace

}  // namespace detail

HttpClient::HttpClient(asio::any_io_executor executor, HttpClientOptions options)
    : core_(std::make_shared<detail::ClientCore>(std::move(executor), std::move(options))) {}

asio::awaitable<HttpResponse> HttpClient::send(HttpRequest request) {
  return detail::send_whole(core_, std::move(request));
}

asio::awaitable<StreamedHttpResponse> HttpClient::send_streaming(HttpRequest request) {
  return detail::send_streamed(core_, std::move(request));
}

HttpBodyStream::HttpBodyStream(std::shared_ptr<detail::Transfer> transfer) : transfer_(std::move(transfer)) {}

HttpBodyStream& HttpBodyStream::operator=(HttpBodyStream&& other) noexcept {
  if (this != &other) {
    abandon();
    transfer_ = std::move(other.transfer_);
  }
  return *this;
}

HttpBodyStream::~HttpBodyStream() { abandon(); }

void HttpBodyStream::abandon() {
  if (transfer_) {
    transfer_->abandon();
    transfer_.reset();
  }
}

asio::awaitable<std::optional<std::string>> HttpBodyStream::next() {
  if (!transfer_) return []() -> asio::awaitable<std::optional<std::string>> { co_return std::nullopt; }();
  return detail::read_chunk(transfer_);
}

asio::awaitable<std::string> HttpBodyStream::read_all() {
  // Holds the transfer itself: the stream may move while this runs.
  return detail::read_whole(transfer_);
}

}  // namespace nyx::net

#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "async/cancellation_token.hpp"
#include "net/http_error.hpp"
#include "net/http_headers.hpp"
#include "net/proxy_config.hpp"

namespace nyx::net {

namespace detail {
class ClientCore;
class Transfer;
}  // namespace detail

// Requests signed by libcurl's own AWS Signature Version 4. The caller adds
// any header the service wants signed besides host and date (an S3 payload
// hash, a session token): every request header is signed.
struct AwsSigV4 {
  std::string provider;  // "aws:amz:<region>:<service>"
  std::string access_key_id;
  std::string secret_access_key;
};

// A host name whose connections go to these addresses only, with no name
// lookup: IP texts, IPv6 ones without brackets.
struct PinnedHost {
  std::string host;
  std::uint16_t port = 0;
  std::vector<std::string> addresses;
};

struct HttpClientOptions {
  // Limit of each whole exchange, from connecting until the last byte of the
  // body, streamed bodies included. Absent: no limit.
  std::optional<std::chrono::milliseconds> timeout;
  // Sent with every request that does not set a field of the same name.
  HttpHeaders default_headers;
  ProxyConfig proxy;
  // Capacity of a streamed body's channel, in chunks. When it is full the
  // transfer pauses until the reader catches up.
  std::size_t stream_buffer_chunks = 16;
  // Largest body read whole (send(), HttpBodyStream::read_all()); a longer one
  // fails with HttpErrorKind::BodyTooLarge once the limit is passed, so
  // memory stays bounded. Streamed bodies read chunk by chunk have none.
  std::size_t max_body_bytes = std::size_t{64} << 20;
  std::optional<AwsSigV4> aws_sigv4;
  // URL paths sent exactly as written: "." and ".." segments are kept
  // instead of being resolved away (an object key may hold them).
  bool path_as_is = false;
  // A client certificate (chain) followed by its private key, PEM, presented
  // when a TLS server asks for one. Check it first with
  // validate_client_identity_pem: the TLS layer reads it only at a handshake.
  std::optional<std::string> client_identity_pem;
  // Certificates trusted besides the system store (PEM). Server
  // certificates and host names are verified whatever is set here.
  std::optional<std::string> extra_ca_pem;
  // Names resolved to the given addresses instead of by a lookup.
  std::vector<PinnedHost> pinned_hosts;
};

// Not an aggregate on purpose: GCC 12 miscompiles aggregate temporaries
// built inside a co_await expression (`co_await client.send({...})`).
struct HttpRequest {
  HttpRequest() = default;
  HttpRequest(std::string method, std::string url, std::string body = {})
      : method(std::move(method)), url(std::move(url)), body(std::move(body)) {}

  std::string method = "GET";
  std::string url;  // http:// or https://
  HttpHeaders headers;
  std::string body;
  // Sent instead of `body` when set: a text its caller keeps to send again
  // is not copied for each send.
  std::shared_ptr<const std::string> shared_body;
  // Replaces the client's time-out for this request.
  std::optional<std::chrono::milliseconds> timeout;
  // Redirects are answers like any other unless this is set (then up to 10
  // are followed).
  bool follow_redirects = false;
  // Aborts the exchange at any point, promptly: before the answer the call
  // fails, during a streamed body the reader's next() does; either way with
  // HttpErrorKind::Cancelled.
  std::optional<async::CancellationToken> cancel;
};

struct HttpResponse {
  std::uint16_t status = 0;
  HttpHeaders headers;
  std::string body;
};

// The body of a streamed response: chunks as they arrive, through a bounded
// channel. Dropping the stream aborts the transfer.
class HttpBodyStream {
 public:
  HttpBodyStream() = default;
  explicit HttpBodyStream(std::shared_ptr<detail::Transfer> transfer);
  HttpBodyStream(HttpBodyStream&&) noexcept = default;
  HttpBodyStream& operator=(HttpBodyStream&& other) noexcept;
  ~HttpBodyStream();

  // The next chunk, or nothing at the end of the body. Throws HttpError when
  // the body fails (cut, timed out, cancelled); asio cancellation of this call
  // abandons only the wait, the stream stays readable.
  boost::asio::awaitable<std::optional<std::string>> next();
  // The rest of the body as one text; fails with HttpErrorKind::BodyTooLarge
  // when it passes the client's max_body_bytes.
  boost::asio::awaitable<std::string> read_all();

 private:
  void abandon();
  std::shared_ptr<detail::Transfer> transfer_;
};

struct StreamedHttpResponse {
  std::uint16_t status = 0;
  HttpHeaders headers;
  HttpBodyStream body;
};

// An HTTP/1.1 client with its own connection pool. Copies share
// the pool; every operation may run concurrently from any thread. TLS
// certificates and host names are always verified against the system store.
//
// Failures are HttpError; a status outside 2xx is an answer, not an error.
// asio cancellation of an operation (for instance the losing side of
// `op || timer`) aborts its transfer at once with HttpErrorKind::Cancelled.
//
// The client, its copies and its body streams hold I/O objects of the
// executor's context: drop them before that context (the runtime) is
// destroyed.
class HttpClient {
 public:
  // Throws HttpError for an invalid proxy URL or default header.
  explicit HttpClient(boost::asio::any_io_executor executor, HttpClientOptions options = {});

  // The whole answer.
  boost::asio::awaitable<HttpResponse> send(HttpRequest request);
  // Returns when the status and headers have arrived; the body follows
  // through the stream.
  boost::asio::awaitable<StreamedHttpResponse> send_streaming(HttpRequest request);

 private:
  std::shared_ptr<detail::ClientCore> core_;
};

}  // namespace nyx::net

#pragma once

// The transport of the model clients: POST a JSON body, get the whole answer
// or its status and a stream of body chunks. It knows nothing of providers or
// retries; a status outside 2xx is an answer, never an error here.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "async/cancellation_token.hpp"
#include "core/llm/http/request_body.hpp"

namespace nyx::llm::http {

// Header fields in order; a name given twice gives two header lines.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
  std::uint16_t status = 0;
  // The whole body, decoded with the charset the answer declares (UTF-8 when
  // none); undecodable bytes become U+FFFD. A 2xx body longer than the
  // client's limit (64 MiB by default) fails the call; any other status keeps
  // the first 64 KiB, marked " [truncated]" when cut.
  std::string body;
};

// An owned stream of body chunks, read one at a time by a single reader.
class ByteStream {
 public:
  class Source {
   public:
    virtual ~Source() = default;
    // The next chunk, nothing at the end; throws when the body fails.
    virtual boost::asio::awaitable<std::optional<std::string>> next() = 0;
    // Abandons the body: a pending next() ends promptly, and so does every
    // later one. Callable from any thread.
    virtual void cancel() = 0;
  };

  // A stream that ends at once.
  ByteStream() = default;
  explicit ByteStream(std::unique_ptr<Source> source);
  ByteStream(ByteStream&&) noexcept = default;
  ByteStream& operator=(ByteStream&&) noexcept = default;

  // The next chunk, or nothing at the end. A chunk that fails throws
  // nyx::Error "Stream error: {}"; the stream is then over. The awaitable
  // holds the stream's state: the stream may move while it waits.
  boost::asio::awaitable<std::optional<std::string>> next();

  // A handle that abandons the body from any thread (see Source::cancel),
  // valid while the stream lives.
  std::function<void()> canceller() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

struct StreamingHttpResponse {
  std::uint16_t status = 0;
  // The first "retry-after" header, kept only when it is readable text
  // (horizontal tab or 0x20-0x7E).
  std::optional<std::string> retry_after;
  // For a status outside 2xx the body, cut like HttpResponse::body (empty
  // when it could not be read).
  std::string error_body;
  // For 2xx the body as it arrives; otherwise empty.
  ByteStream stream;
};

// Shared between tasks through std::shared_ptr; both operations may run
// concurrently on one instance. The body's text is sent as it is.
class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // Fails with "HTTP request cancelled" when `cancel` fires before the
  // response head, with the context "Failed to send request to {}" when the
  // request cannot be sent, and with the bare error when the body fails.
  virtual boost::asio::awaitable<HttpResponse> post(std::string url, HeaderList headers, RequestBody body,
                                                    async::CancellationToken cancel) = 0;

  // Returns once the status and headers have arrived. Fails with "HTTP
  // streaming request cancelled" or the context "Failed to send streaming
  // request to {}".
  virtual boost::asio::awaitable<StreamingHttpResponse> post_streaming(std::string url, HeaderList headers,
                                                                       RequestBody body,
                                                                       async::CancellationToken cancel) = 0;
};

}  // namespace nyx::llm::http

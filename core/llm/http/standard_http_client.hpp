#pragma once

#include "core/llm/http/http_client.hpp"
#include "net/http_client.hpp"

namespace nyx::llm::http {

// The transport over the general HTTP client. Copies of the client handle
// share one connection pool.
class StandardHttpClient final : public HttpClient {
 public:
  explicit StandardHttpClient(net::HttpClient client) : client_(std::move(client)) {}

  boost::asio::awaitable<HttpResponse> post(std::string url, HeaderList headers, RequestBody body,
                                            async::CancellationToken cancel) override;
  boost::asio::awaitable<StreamingHttpResponse> post_streaming(std::string url, HeaderList headers,
                                                               RequestBody body,
                                                               async::CancellationToken cancel) override;

 private:
  net::HttpClient client_;
};

}  // namespace nyx::llm::http

/*
 * Opens a streamed completion and returns the receiver its events arrive on. Request data is
 * copied out of the client, then `attempt` posts it once and sorts the result into success,
 * retryable or fatal, with `with_retry` driving the attempts. Only opening the response is retried
 * here: once the pump owns the body, a failure in mid-stream starts no new request.
 */
#include <fmt/format.h>

#include "async/select.hpp"
#include "base/log.hpp"
#include "core/llm/openai/client.hpp"
#include "core/llm/openai/streaming/stream_reader.hpp"
#include "core/llm/streaming/stream_pump.hpp"
#include "core/retry/status_text.hpp"
#include "core/retry/transient.hpp"
#include "core/retry/with_retry.hpp"
#include "net/display_url.hpp"

namespace nyx::llm::openai {

namespace asio = boost::asio;

asio::awaitable<StreamReceiver> OpenAiClient::send_streaming(http::RequestBody body,
                                                             async::CancellationToken cancel) const {
  // Copied before the first suspension: the client is not touched after it.
  const std::string provider = provider_name_;
  const std::string model = model_;
  const auto clock = clock_;
  // Taken once, ahead of the first attempt, so time counted from it includes failed attempts and
  // the waits between them.
  const auto start = clock->now();
  const std::string url = request_url();
  const http::HeaderList headers = request_headers();
  const http::RequestBody shared_body = std::move(body);
  const auto transport = http_client_;
  const retry::RetryConfig policy = retry_config_;

  using Outcome = retry::AttemptOutcome<http::StreamingHttpResponse>;
  // Captures by reference: the locals live in this coroutine's frame, which outlasts every attempt
  // because `with_retry` is awaited below.
  auto attempt = [&]() -> asio::awaitable<Outcome> {
    std::optional<http::StreamingHttpResponse> response;
    try {
      auto r =
          co_await async::select_biased(cancel, transport->post_streaming(url, headers, shared_body, cancel));
      if (r.index() == 0) co_return Outcome::fatal(nyx::Error("HTTP request cancelled"));
      response = std::move(std::get<1>(r));
    } catch (const std::exception& e) {
      // An aborted operation is passed on as it is, so it is not mistaken for a network error and
      // retried.
      if (async::is_operation_aborted(std::current_exception())) throw;
      // The transport may notice the token before the race here does.
      if (cancel.is_cancelled()) co_return Outcome::fatal(nyx::Error("HTTP request cancelled"));
      const std::string message = e.what();
      // No HTTP status exists when the transport throws, so 503 stands in for one.
      if (retry::is_transient_error(e))
        co_return Outcome::retryable(503, fmt::format("network error: {}", message));
      co_return Outcome::fatal(nyx::Error(fmt::format("HTTP request failed: {}", message)));
    }
    const std::uint16_t status = retry::effective_status(response->status);
    // 204 succeeds here, while 300 goes on to the retry policy and, if refused there, becomes
    // fatal.
    if (status >= 200 && status <= 299) co_return Outcome::success(std::move(*response));
    if (policy.is_retryable_status(status)) {
      co_return Outcome::retryable(status, std::move(response->error_body),
                                   retry::RetryConfig::parse_retry_after(response->retry_after));
    }
    co_return Outcome::fatal(nyx::Error(fmt::format("OpenAI API error at {} ({}): {}", net::display_url(url),
                                                    retry::status_text(status), response->error_body)));
  };
  http::StreamingHttpResponse response = co_await retry::with_retry(policy, attempt, clock, cancel);

  std::unique_ptr<StreamDecoder> reader =
      std::make_unique<StreamReader>(StreamContext{provider, model, url, clock, start});
  // `cancel` may be moved only now, since `attempt` refers to it until the retries are over.
  co_return co_await start_stream_pump(std::move(response.stream), std::move(reader), std::move(cancel),
                                       kStreamingLogTarget);
}

}  // namespace nyx::llm::openai

/*
 * Sends chat requests to the Anthropic messages endpoint and turns the answers into an LlmResponse
 * or a StreamReceiver. The public calls build a JSON body from request_, apply a directive where
 * one is given, and hand the body to send_request or send_streaming. Those copy the settings they
 * need and run an attempt function under retry::with_retry, where each attempt sorts its result
 * into success, retryable or fatal. The setters change the same request_ that later calls read, so
 * settings belong before the call they are meant for.
 */
#include "core/llm/anthropic/client.hpp"

#include <chrono>
#include <exception>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "async/select.hpp"
#include "base/debug/form.hpp"
#include "base/error.hpp"
#include "base/json/parser.hpp"
#include "base/log.hpp"
#include "core/llm/anthropic/stream_state.hpp"
#include "core/llm/anthropic/wire.hpp"
#include "core/llm/http/base_url.hpp"
#include "core/llm/http/build_http_client.hpp"
#include "core/llm/streaming/stream_pump.hpp"
#include "core/retry/attempt_outcome.hpp"
#include "core/retry/status_text.hpp"
#include "core/retry/transient.hpp"
#include "core/retry/with_retry.hpp"
#include "core/telemetry/record_llm_usage.hpp"
#include "net/display_url.hpp"

namespace nyx::llm::anthropic {
namespace {

using Clock = StreamState::Clock;
using Headers = http::HeaderList;

// Rethrows to reach the text, the only way to look inside an exception_ptr. The pointer must not
// be null; an exception not derived from std::exception gives a fixed text.
std::string message_of(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// Statuses outside what HTTP can carry are taken as a server failure.

nyx::Error api_error(const std::string& url, std::uint16_t status, const std::string& body) {
  return nyx::Error(fmt::format("Anthropic API error at {} ({}): {}", net::display_url(url),
                                retry::status_text(status), body));
}

// Makes one plain POST. The arguments are taken by value so that they live in the coroutine's own
// frame; config is a bare pointer and must outlive the attempt, which it does as a local of
// send_request.
boost::asio::awaitable<retry::AttemptOutcome<std::string>> attempt_post(
    std::shared_ptr<http::HttpClient> http, std::string url, Headers headers, http::RequestBody body,
    const retry::RetryConfig* config) {
  using Outcome = retry::AttemptOutcome<std::string>;
  http::HttpResponse response;
  try {
    // The url is not moved, because api_error reads it below. The fresh token is shared with no
    // caller, so nobody outside can cancel this POST through it.
    response = co_await http->post(url, std::move(headers), std::move(body), async::CancellationToken());
  } catch (...) {
    // Any exception ends the call here, even a passing network fault; only a status can make a
    // plain POST retryable, unlike the streaming attempt below.
    co_return Outcome::fatal(std::current_exception());
  }
  const std::uint16_t status = retry::effective_status(response.status);
  if (status >= 200 && status <= 299) co_return Outcome::success(std::move(response.body));
  if (config->is_retryable_status(status)) co_return Outcome::retryable(status, std::move(response.body));
  co_return Outcome::fatal(api_error(url, status, response.body));
}

// The answer of a streaming POST, or what it failed with.
using StreamingResult = std::variant<http::StreamingHttpResponse, std::exception_ptr>;

// Turns a failed POST into a value, so the race in attempt_post_streaming yields the error as a
// result that can be sorted into retryable or fatal.
boost::asio::awaitable<StreamingResult> try_post_streaming(std::shared_ptr<http::HttpClient> http,
                                                           std::string url, Headers headers,
                                                           http::RequestBody body,
                                                           async::CancellationToken cancel) {
  try {
    http::StreamingHttpResponse response =
        co_await http->post_streaming(std::move(url), std::move(headers), std::move(body), std::move(cancel));
    co_return StreamingResult(std::move(response));
  } catch (...) {
    // An aborted operation is let through as an exception, so it is not mistaken for a network
    // failure and judged for a retry.
    if (async::is_operation_aborted(std::current_exception())) throw;
    co_return StreamingResult(std::current_exception());
  }
}

boost::asio::awaitable<retry::AttemptOutcome<http::StreamingHttpResponse>> attempt_post_streaming(
    std::shared_ptr<http::HttpClient> http, std::string url, Headers headers, http::RequestBody body,
    async::CancellationToken cancel, const retry::RetryConfig* config) {
  using Outcome = retry::AttemptOutcome<http::StreamingHttpResponse>;
  // The token is used twice: as one side of the race and inside the request itself. Index 0 means
  // cancellation won, and that is fatal so that it is not retried.
  auto raced = co_await async::select_biased(
      cancel, try_post_streaming(http, url, std::move(headers), std::move(body), cancel));
  if (raced.index() == 0) co_return Outcome::fatal(nyx::Error("HTTP request cancelled"));
  auto& result = std::get<1>(raced);
  if (auto* error = std::get_if<std::exception_ptr>(&result)) {
    const std::string message = message_of(*error);
    if (retry::is_transient_error(*error)) {
      // No HTTP status arrived, so 503 fills the place of one. The config's status list is not
      // asked here.
      co_return Outcome::retryable(503, fmt::format("network error: {}", message));
    }
    co_return Outcome::fatal(nyx::Error(fmt::format("HTTP request failed: {}", message)));
  }
  auto& response = std::get<http::StreamingHttpResponse>(result);
  const std::uint16_t status = retry::effective_status(response.status);
  if (status >= 200 && status <= 299) co_return Outcome::success(std::move(response));
  if (config->is_retryable_status(status)) {
    // The server's Retry-After value goes along with the outcome; the plain attempt passes none.
    co_return Outcome::retryable(status, std::move(response.error_body),
                                 retry::RetryConfig::parse_retry_after(response.retry_after));
  }
  co_return Outcome::fatal(api_error(url, status, response.error_body));
}

}  // namespace

// Leaves a client that can send at once: default HTTP client, real clock and default base URL.
// Tests or hosts can replace each through the setters.
AnthropicClient::AnthropicClient(std::string api_key, std::string model)
    : http_client_(http::default_http_client()), clock_(async::Clock::real()) {
  request_.api_key = std::move(api_key);
  request_.model = std::move(model);
  request_.base_url = std::string(kDefaultBaseUrl);
}

AnthropicClient& AnthropicClient::with_base_url(std::string_view base_url) {
  // Only a URL given here is normalized; the constructor stores its default as it is.
  request_.base_url = http::normalize_base_url(base_url);
  return *this;
}

AnthropicClient& AnthropicClient::set_provider_name(std::string name) {
  provider_name_ = std::move(name);
  return *this;
}

AnthropicClient& AnthropicClient::set_retry_config(retry::RetryConfig config) {
  // Each send copies the config when it starts, so a change does not reach a request already
  // running.
  retry_config_ = std::move(config);
  return *this;
}

AnthropicClient& AnthropicClient::set_http_client(std::shared_ptr<http::HttpClient> client) {
  http_client_ = std::move(client);
  return *this;
}

AnthropicClient& AnthropicClient::set_max_tokens(std::uint64_t max_tokens) {
  request_.max_tokens = max_tokens;
  return *this;
}

AnthropicClient& AnthropicClient::set_temperature(float temperature) {
  request_.temperature = temperature;
  return *this;
}

AnthropicClient& AnthropicClient::set_thinking_budget(std::uint64_t budget) {
  request_.thinking_budget = budget;
  return *this;
}

AnthropicClient& AnthropicClient::set_clock(std::shared_ptr<async::Clock> clock) {
  clock_ = std::move(clock);
  return *this;
}

// The key is replaced by a literal and never enters the text. Doubled braces are fmt's escape for
// single ones, and an unset temperature prints as None.
std::string AnthropicClient::debug_string() const {
  return fmt::format(
      "AnthropicClient {{ provider_name: {}, api_key: \"***\", model: {}, base_url: {}, max_tokens: {}, "
      "temperature: {}, thinking_budget: {} }}",
      debug::form(provider_name_), debug::form(request_.model), debug::form(request_.base_url),
      request_.max_tokens, request_.temperature ? fmt::format("Some({})", *request_.temperature) : "None",
      debug::form(request_.thinking_budget));
}

json::Value AnthropicClient::build_request(const std::vector<Message>& messages,
                                           const std::optional<std::string>& system,
                                           const std::vector<ToolDefinition>& tools) const {
  return anthropic::build_request(request_, messages, system, tools);
}

boost::asio::awaitable<LlmResponse> AnthropicClient::send_request(json::Value body) {
  // Taken before the first attempt, so duration_ms also covers failed attempts and the waits
  // between them.
  const auto start = Clock::now();
  const std::string url = request_.messages_url();
  const Headers headers = request_.headers();
  const http::RequestBody shared_body(body);
  const retry::RetryConfig config = retry_config_;
  auto http = http_client_;

  // The lambda captures by reference, which holds because this frame stays alive while with_retry
  // is awaited. Each attempt gets its own copies, so one that moves its headers or body leaves the
  // next intact.
  std::string text = co_await retry::with_retry(
      config, [&] { return attempt_post(http, url, headers, shared_body, &config); }, clock_);

  AnthropicResponse record;
  try {
    record = AnthropicResponse::from_json(json::parse(text, kWireParse));
  } catch (const std::exception& e) {
    // The parse error is passed along as the cause. This lies outside with_retry, so an unreadable
    // answer is not requested again.
    throw nyx::Error("Failed to parse Anthropic response", e);
  }
  // Must come before the loop below, which moves the contents out of the record.
  NYX_LOG(Debug, kLogTarget, fmt::format("Anthropic response: {}", record.debug_string()));

  LlmResponse response;
  response.message.role = "assistant";
  std::string reasoning;
  for (auto& block : record.content) {
    if (auto* t = std::get_if<AnthropicContentBlock::Text>(&block.value)) {
      response.message.content.emplace_back(ContentBlock::Text{std::move(t->text)});
    } else if (auto* u = std::get_if<AnthropicContentBlock::ToolUse>(&block.value)) {
      response.message.content.emplace_back(
          ContentBlock::ToolUse{std::move(u->id), std::move(u->name), std::move(u->input)});
    } else if (auto* r = std::get_if<AnthropicContentBlock::Thinking>(&block.value)) {
      // Appended before the move in the next statement, which would leave nothing to copy. Blocks
      // are joined without a separator: "a" and "b" give "ab".
      reasoning += r->thinking;
      response.message.content.emplace_back(
          ContentBlock::Thinking{std::move(r->thinking), std::move(r->signature)});
    } else {
      // Whatever is left must be redacted thinking; a new alternative without its own branch above
      // would make std::get throw.
      auto& redacted = std::get<AnthropicContentBlock::RedactedThinking>(block.value);
      response.message.content.emplace_back(ContentBlock::RedactedThinking{std::move(redacted.data)});
    }
  }
  // Stays unset when there was no thinking text, so absent and empty are not confused.
  if (!reasoning.empty()) response.message.reasoning_content = std::move(reasoning);
  response.usage.prompt_tokens = record.usage.input_tokens;
  response.usage.completion_tokens = record.usage.output_tokens;
  // Cache counts are kept apart and not added: 100 input and 20 output tokens give 120, whatever
  // was read from the cache.
  response.usage.total_tokens = record.usage.input_tokens + record.usage.output_tokens;
  response.usage.cache_read_tokens = record.usage.cache_read_input_tokens;
  response.usage.cache_write_tokens = record.usage.cache_creation_input_tokens;
  response.stop_reason = record.stop_reason;
  LlmResponseMeta meta;
  meta.provider = provider_name_;
  meta.request_model = request_.model;
  meta.request_url = url;
  meta.response_id = std::move(record.id);
  meta.response_model = std::move(record.model);
  meta.response_object = std::move(record.response_type);
  meta.duration_ms = elapsed_ms(start);
  response.meta = std::move(meta);

  // Reached only once an answer has been parsed, so failed requests record no usage.
  telemetry::record_llm_usage(response.usage.prompt_tokens, response.usage.completion_tokens,
                              response.usage.total_tokens, response.stop_reason);
  co_return response;
}

boost::asio::awaitable<StreamReceiver> AnthropicClient::send_streaming(json::Value body,
                                                                       async::CancellationToken cancel) {
  const auto start = Clock::now();
  // Copied before the first suspension: the client is not touched after it.
  const std::string provider = provider_name_;
  const std::string model = request_.model;
  // The body is this coroutine's own copy. The flag is set before shared_body is built, so each
  // attempt carries it.
  body["stream"] = true;
  const std::string url = request_.messages_url();
  const Headers headers = request_.headers();
  const http::RequestBody shared_body(body);
  const retry::RetryConfig config = retry_config_;
  auto http = http_client_;

  // The token goes both to the attempts and to with_retry, so it also covers the time between
  // attempts. It is copied here and moved only at the end, since each attempt needs it.
  http::StreamingHttpResponse response = co_await retry::with_retry(
      config, [&] { return attempt_post_streaming(http, url, headers, shared_body, cancel, &config); },
      clock_, cancel);

  std::unique_ptr<StreamDecoder> state = std::make_unique<StreamState>(provider, model, url, start);
  // Retries end once the response is open: a failure while the stream is read does not send the
  // request again from here.
  co_return co_await start_stream_pump(std::move(response.stream), std::move(state), std::move(cancel),
                                       std::string(kLogTarget));
}

boost::asio::awaitable<LlmResponse> AnthropicClient::complete(const std::vector<Message>& messages,
                                                              std::optional<std::string> system_prompt,
                                                              std::vector<ToolDefinition> tools) {
  // Messages are held by reference and the coroutine starts only when awaited, so the caller must
  // keep them alive until then. The body is complete before the first suspension, and they are not
  // read afterwards.
  co_return co_await send_request(build_request(messages, system_prompt, tools));
}

boost::asio::awaitable<StreamReceiver> AnthropicClient::complete_streaming(
    const std::vector<Message>& messages, std::optional<std::string> system_prompt,
    std::vector<ToolDefinition> tools, async::CancellationToken cancel) {
  co_return co_await send_streaming(build_request(messages, system_prompt, tools), std::move(cancel));
}

boost::asio::awaitable<LlmResponse> AnthropicClient::complete_structured(
    const std::vector<Message>& messages, std::optional<std::string> system_prompt,
    std::vector<ToolDefinition> tools, structured::StructuredDirective directive) {
  json::Value body = build_request(messages, system_prompt, tools);
  // The directive edits the finished body, so it must be applied before the body is moved into the
  // send.
  apply_directive(body, directive);
  co_return co_await send_request(std::move(body));
}

boost::asio::awaitable<StreamReceiver> AnthropicClient::complete_streaming_structured(
    const std::vector<Message>& messages, std::optional<std::string> system_prompt,
    std::vector<ToolDefinition> tools, structured::StructuredDirective directive,
    async::CancellationToken cancel) {
  // Same steps as complete_structured, but ending in the streaming send, which adds its flag after
  // the directive has been applied.
  json::Value body = build_request(messages, system_prompt, tools);
  apply_directive(body, directive);
  co_return co_await send_streaming(std::move(body), std::move(cancel));
}

}  // namespace nyx::llm::anthropic

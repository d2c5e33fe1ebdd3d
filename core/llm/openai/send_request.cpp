/*
 * Sends a finished chat request body and turns the complete answer into an LlmResponse. The post
 * runs as an attempt under the retry policy, which sorts results into success, retryable status
 * and fatal error. The body of the successful attempt is then parsed, its first choice mapped to
 * content blocks, and usage recorded last, so a call that throws records none. Tool arguments that
 * do not parse become a marked value and do not fail the whole answer.
 */
#include <fmt/format.h>

#include "async/select.hpp"
#include "base/json/parser.hpp"
#include "base/log.hpp"
#include "base/text/trim.hpp"
#include "core/llm/openai/client.hpp"
#include "core/llm/openai/mapping.hpp"
#include "core/llm/openai/wire.hpp"
#include "core/retry/status_text.hpp"
#include "core/retry/with_retry.hpp"
#include "core/telemetry/record_llm_usage.hpp"
#include "net/display_url.hpp"

namespace nyx::llm::openai {

namespace asio = boost::asio;

namespace {

constexpr const char* kClientLogTarget = "nyx_code_core::llm::openai";

// Our own errors have a fuller debug form; the pointer cast gives null for other exception types,
// which fall back to what().
std::string debug_form(const std::exception& e) {
  if (const auto* error = dynamic_cast<const nyx::Error*>(&e)) return error->debug_string();
  return e.what();
}

std::uint64_t elapsed_ms(const async::Clock& clock, async::Clock::TimePoint start) {
  const auto d = clock.now() - start;
  // A negative span cast to unsigned would become enormous: -1 ms would read as
  // 18446744073709551615.
  return d.count() < 0
             ? 0
             : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

json::Value OpenAiClient::parse_tool_arguments(std::string_view tool_name, std::string_view arguments) {
  if (nyx::text::trim(arguments).empty()) return json::Value::object();
  try {
    // A plain JSON value: a key given twice keeps its last value.
    return json::parse(arguments, {.duplicates = json::Duplicates::keep_last});
  } catch (const std::exception& e) {
    NYX_LOG(Warn, kClientLogTarget,
            fmt::format("Failed to parse tool arguments JSON for tool '{}': {}", tool_name, e.what()));
    return json::Value{
        {"__parse_error", fmt::format("Malformed tool arguments: {}. Raw input: {}", e.what(), arguments)}};
  }
}

asio::awaitable<LlmResponse> OpenAiClient::send_request(http::RequestBody body) const {
  // These locals fix the URL, headers, body and policy for all attempts. The model and provider
  // name are still read from the client after the wait, so the client must outlive this coroutine.
  const auto clock = clock_;
  const auto start = clock->now();
  const std::string url = request_url();
  const http::HeaderList headers = request_headers();
  const http::RequestBody shared_body = std::move(body);
  const auto transport = http_client_;
  const retry::RetryConfig policy = retry_config_;

  using Outcome = retry::AttemptOutcome<std::string>;
  // Captures by reference hold because the locals live in this coroutine's frame, which stays
  // until with_retry is done.
  auto attempt = [&]() -> asio::awaitable<Outcome> {
    http::HttpResponse response;
    try {
      response = co_await transport->post(url, headers, shared_body, async::CancellationToken());
    } catch (const std::exception& e) {
      // An abort is passed on as it is, so a cancelled call is neither logged as an HTTP error nor
      // turned into an outcome.
      if (async::is_operation_aborted(std::current_exception())) throw;
      NYX_LOG(Error, kClientLogTarget, fmt::format("HTTP error: {}", debug_form(e)));
      co_return Outcome::fatal(std::current_exception());
    }
    const std::uint16_t status = retry::effective_status(response.status);
    if (status >= 200 && status <= 299) co_return Outcome::success(std::move(response.body));
    // Must come before the fatal return, which takes every status left over.
    if (policy.is_retryable_status(status)) co_return Outcome::retryable(status, std::move(response.body));
    co_return Outcome::fatal(nyx::Error(fmt::format("OpenAI API error at {} ({}): {}", net::display_url(url),
                                                    retry::status_text(status), response.body)));
  };
  const std::string text = co_await retry::with_retry(policy, attempt, clock);

  OpenAiResponse answer;
  try {
    answer = OpenAiResponse::from_json(json::parse(text));
  } catch (const std::exception& e) {
    throw nyx::Error("Failed to parse OpenAI response", e);
  }
  // front() on an empty vector is undefined, so this check has to come first.
  if (answer.choices.empty()) throw nyx::Error("No choices");
  OpenAiChoice& choice = answer.choices.front();

  LlmResponse out;
  out.message.role = "assistant";
  if (const std::string* text = answer_text(choice.message)) {
    // The text is copied here, before fields are moved out of the choice below.
    out.message.content.push_back(ContentBlock::Text{*text});
  }
  if (choice.message.tool_calls) {
    for (const OpenAiToolCall& call : *choice.message.tool_calls) {
      out.message.content.push_back(ContentBlock::ToolUse{
          call.id, call.function.name, parse_tool_arguments(call.function.name, call.function.arguments)});
    }
  }
  out.message.reasoning_content = std::move(choice.message.reasoning_content);
  out.usage = to_token_usage(answer.usage);
  out.stop_reason = std::move(choice.finish_reason);
  if (choice.logprobs) out.logprobs = openai_logprobs_to_token_logprobs(*choice.logprobs);
  LlmResponseMeta meta;
  meta.provider = provider_name_;
  meta.request_model = model_;
  meta.request_url = url;
  meta.response_id = std::move(answer.id);
  meta.response_model = std::move(answer.model);
  meta.response_object = std::move(answer.object);
  // Counted from before the first attempt, so retries and the waits between them are included.
  meta.duration_ms = elapsed_ms(*clock, start);
  out.meta = std::move(meta);

  telemetry::record_llm_usage(out.usage.prompt_tokens, out.usage.completion_tokens, out.usage.total_tokens,
                              out.stop_reason);
  co_return out;
}

}  // namespace nyx::llm::openai

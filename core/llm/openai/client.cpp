/*
 * Puts together a chat-completions client, its header list and its log text, and maps the four
 * forms of call onto two ways of sending. A call first writes its messages, system prompt and
 * tools into one JSON text with chat_request_text, then hands that text as the request body to
 * send_request for a whole answer or to send_streaming for a stream. The structured forms take the
 * same path and add their directive to the text.
 */
#include "core/llm/openai/client.hpp"

#include <fmt/format.h>

#include "base/debug/quote.hpp"
#include "base/text/ascii_case.hpp"
#include "core/llm/http/base_url.hpp"
#include "core/llm/http/build_http_client.hpp"

namespace nyx::llm::openai {

namespace asio = boost::asio;

namespace {

// HTTP header names ignore case, so an extra header spelled "AUTHORIZATION" has to count too, or
// it would go out beside the bearer token.
bool is_authorization(std::string_view name) {
  return nyx::text::equals_ignoring_ascii_case(name, "authorization");
}

}  // namespace

// The default transport is asked for here even when set_http_client replaces it later.
OpenAiClient::OpenAiClient(std::string api_key, std::string model)
    : api_key_(std::move(api_key)),
      model_(std::move(model)),
      http_client_(http::default_http_client()),
      clock_(async::Clock::real()) {}

OpenAiClient& OpenAiClient::with_base_url(std::string_view base_url) {
  base_url_ = http::normalize_base_url(base_url);
  return *this;
}

http::HeaderList OpenAiClient::request_headers() const {
  http::HeaderList out;
  out.reserve(headers_.size() + 1);
  bool has_authorization = false;
  // The map is keyed by exact spelling, so a lookup could miss a variant; the scan ends before the
  // first header is added because the token goes in front.
  for (const auto& [name, value] : headers_) has_authorization = has_authorization || is_authorization(name);
  if (!has_authorization) out.emplace_back("Authorization", fmt::format("Bearer {}", api_key_));
  for (const auto& [name, value] : headers_) out.emplace_back(name, value);
  return out;
}

std::string OpenAiClient::debug_string() const {
  std::string headers;
  for (const auto& [name, value] : headers_) {
    if (!headers.empty()) headers += ", ";
    headers += debug::quote(name) + ": \"***\"";
  }
  // Doubled braces print as single ones, so {{{}}} puts the header list inside one pair.
  return fmt::format(
      "OpenAiClient {{ provider_name: {}, api_key: \"***\", model: {}, base_url: {}, completions_path: {}, "
      "headers: {{{}}}, structured_support: {} }}",
      debug::quote(provider_name_), debug::quote(model_), debug::quote(base_url_),
      debug::quote(completions_path_), headers, name(structured_support_));
}

// An awaitable starts running only when awaited, and messages is a reference, so the vector must
// live until the body text is built.
asio::awaitable<LlmResponse> OpenAiClient::complete(const std::vector<Message>& messages,
                                                    std::optional<std::string> system_prompt,
                                                    std::vector<ToolDefinition> tools) {
  co_return co_await send_request(
      http::RequestBody(chat_request_text(messages, system_prompt, tools, nullptr, false)));
}

asio::awaitable<StreamReceiver> OpenAiClient::complete_streaming(const std::vector<Message>& messages,
                                                                 std::optional<std::string> system_prompt,
                                                                 std::vector<ToolDefinition> tools,
                                                                 async::CancellationToken cancel) {
  http::RequestBody body(chat_request_text(messages, system_prompt, tools, nullptr, true));
  StreamReceiver rx = co_await send_streaming(std::move(body), std::move(cancel));
  co_return rx;
}

asio::awaitable<LlmResponse> OpenAiClient::complete_structured(const std::vector<Message>& messages,
                                                               std::optional<std::string> system_prompt,
                                                               std::vector<ToolDefinition> tools,
                                                               structured::StructuredDirective directive) {
  // The directive is a parameter held in the coroutine's frame, so its address stays valid while
  // the text is written.
  co_return co_await send_request(
      http::RequestBody(chat_request_text(messages, system_prompt, tools, &directive, false)));
}

asio::awaitable<StreamReceiver> OpenAiClient::complete_streaming_structured(
    const std::vector<Message>& messages, std::optional<std::string> system_prompt,
    std::vector<ToolDefinition> tools, structured::StructuredDirective directive,
    async::CancellationToken cancel) {
  http::RequestBody body(chat_request_text(messages, system_prompt, tools, &directive, true));
  StreamReceiver rx = co_await send_streaming(std::move(body), std::move(cancel));
  co_return rx;
}

}  // namespace nyx::llm::openai

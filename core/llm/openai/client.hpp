#pragma once

// The model client for servers that speak the chat-completions protocol.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/clock.hpp"
#include "base/json/value.hpp"
#include "core/llm/client.hpp"
#include "core/llm/endpoints.hpp"
#include "core/llm/http/http_client.hpp"
#include "core/llm/openai/message_text_cache.hpp"
#include "core/llm/openai/schema_text_cache.hpp"
#include "core/llm/openai/system_text_cache.hpp"
#include "core/retry/retry_config.hpp"

namespace nyx::llm::openai {

inline constexpr std::string_view kDefaultBaseUrl = endpoints::kOpenAiBaseUrl;
inline constexpr std::string_view kCompletionsPath = "/v1/chat/completions";

// Settings are adjusted after construction (by the factory, or a wrapper
// such as the Zhipu client) and never again once the client is shared; calls
// only read them. The caller keeps the client alive while it awaits an
// operation; a stream's reader task holds copies of what it needs.
class OpenAiClient final : public LlmClient {
 public:
  // Throws when the default transport cannot be built (an invalid proxy URL
  // in the environment).
  OpenAiClient(std::string api_key, std::string model);

  // Sets the base URL, normalised (a trailing "/v1" is dropped, as the
  // completions path brings its own).
  OpenAiClient& with_base_url(std::string_view base_url);

  void set_provider_name(std::string name) { provider_name_ = std::move(name); }
  void set_completions_path(std::string path) { completions_path_ = std::move(path); }
  void set_retry_config(retry::RetryConfig config) { retry_config_ = std::move(config); }
  void set_http_client(std::shared_ptr<http::HttpClient> client) { http_client_ = std::move(client); }
  void set_temperature(std::optional<float> t) { temperature_ = t; }
  void set_max_tokens(std::optional<std::uint64_t> n) { max_tokens_ = n; }
  void set_logprobs(bool on) { logprobs_ = on; }
  void set_top_logprobs(std::optional<std::uint64_t> n) { top_logprobs_ = n; }
  // Extra headers; one named "authorization" (any case) replaces the bearer token.
  void set_headers(std::map<std::string, std::string> headers) { headers_ = std::move(headers); }
  void set_structured_support(StructuredSupport level) { structured_support_ = level; }
  // The clock of back-off sleeps and of the answer's timings (tests pass a
  // manual one).
  void set_clock(std::shared_ptr<async::Clock> clock) { clock_ = std::move(clock); }

  const std::string& provider_name() const { return provider_name_; }
  const std::string& model() const { return model_; }
  const std::string& base_url() const { return base_url_; }
  const std::string& completions_path() const { return completions_path_; }
  const retry::RetryConfig& retry_config() const { return retry_config_; }
  std::optional<float> temperature() const { return temperature_; }
  std::optional<std::uint64_t> max_tokens() const { return max_tokens_; }
  bool logprobs() const { return logprobs_; }
  std::optional<std::uint64_t> top_logprobs() const { return top_logprobs_; }
  const std::map<std::string, std::string>& headers() const { return headers_; }

  // base_url followed by completions_path.
  std::string request_url() const { return base_url_ + completions_path_; }

  // The bearer token first (unless an extra header named "authorization"
  // replaces it), then the extra headers.
  http::HeaderList request_headers() const;

  // The request body, keys sorted at every level.
  json::Value build_chat_request(const std::vector<Message>& messages,
                                 const std::optional<std::string>& system,
                                 const std::vector<ToolDefinition>& tools,
                                 const structured::StructuredDirective* directive) const;

  // The same body as compact JSON text, written straight from the messages:
  // byte for byte what writing build_chat_request's value gives. With
  // `stream` it also holds "stream": true and "stream_options":
  // {"include_usage": true}, in their sorted places.
  std::string chat_request_text(const std::vector<Message>& messages,
                                const std::optional<std::string>& system,
                                const std::vector<ToolDefinition>& tools,
                                const structured::StructuredDirective* directive, bool stream) const;

  // One whole-answer call, with retries on the retryable statuses.
  boost::asio::awaitable<LlmResponse> send_request(http::RequestBody body) const;

  // A streamed call: retries until the provider accepts, then hands the body
  // to a reader task and returns the receiving end of its channel. The body
  // is a streamed request (chat_request_text with `stream`).
  boost::asio::awaitable<StreamReceiver> send_streaming(http::RequestBody body,
                                                        async::CancellationToken cancel) const;

  // The arguments text of a tool call as JSON: {} for blank text, the value
  // it holds, or {"__parse_error": "..."} when it is not JSON.
  static json::Value parse_tool_arguments(std::string_view tool_name, std::string_view arguments);

  // Settings with the API key and header values hidden, for logs.
  std::string debug_string() const;

  // LlmClient
  boost::asio::awaitable<LlmResponse> complete(const std::vector<Message>& messages,
                                               std::optional<std::string> system_prompt,
                                               std::vector<ToolDefinition> tools) override;
  boost::asio::awaitable<StreamReceiver> complete_streaming(const std::vector<Message>& messages,
                                                            std::optional<std::string> system_prompt,
                                                            std::vector<ToolDefinition> tools,
                                                            async::CancellationToken cancel) override;
  StructuredSupport native_structured_support() const override { return structured_support_; }
  boost::asio::awaitable<LlmResponse> complete_structured(const std::vector<Message>& messages,
                                                          std::optional<std::string> system_prompt,
                                                          std::vector<ToolDefinition> tools,
                                                          structured::StructuredDirective directive) override;
  boost::asio::awaitable<StreamReceiver> complete_streaming_structured(
      const std::vector<Message>& messages, std::optional<std::string> system_prompt,
      std::vector<ToolDefinition> tools, structured::StructuredDirective directive,
      async::CancellationToken cancel) override;

 private:
  std::string provider_name_ = "openai";
  std::string api_key_;
  std::string model_;
  std::string base_url_{kDefaultBaseUrl};
  std::string completions_path_{kCompletionsPath};
  retry::RetryConfig retry_config_;
  std::shared_ptr<http::HttpClient> http_client_;
  std::optional<float> temperature_;
  std::optional<std::uint64_t> max_tokens_;
  bool logprobs_ = false;
  std::optional<std::uint64_t> top_logprobs_;
  std::map<std::string, std::string> headers_;
  StructuredSupport structured_support_ = StructuredSupport::Native;
  std::shared_ptr<async::Clock> clock_;
  std::shared_ptr<MessageTextCache> message_texts_ = std::make_shared<MessageTextCache>();
  std::shared_ptr<SchemaTextCache> schema_texts_ = std::make_shared<SchemaTextCache>();
  std::shared_ptr<SystemTextCache> system_texts_ = std::make_shared<SystemTextCache>();
};

}  // namespace nyx::llm::openai

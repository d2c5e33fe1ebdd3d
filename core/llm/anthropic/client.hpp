#pragma once

// The model client for the Anthropic Messages API.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "async/cancellation_token.hpp"
#include "async/clock.hpp"
#include "base/json/value.hpp"
#include "core/llm/anthropic/request.hpp"
#include "core/llm/client.hpp"
#include "core/llm/endpoints.hpp"
#include "core/llm/http/http_client.hpp"
#include "core/retry/retry_config.hpp"

namespace nyx::llm::anthropic {

inline constexpr std::string_view kDefaultBaseUrl = endpoints::kAnthropicBaseUrl;

// Built once, given its settings, then shared read-only by every call. It
// reports the structured-output level Tools: a named tool can be forced, and
// the protocol has no native response format.
class AnthropicClient final : public LlmClient {
 public:
  // Default settings (max_tokens 8192, the default retry policy) and a
  // transport of its own; fails only when that transport cannot be built
  // ("failed to build default HTTP client").
  AnthropicClient(std::string api_key, std::string model);

  // The settings below are set before the client is shared.
  // Stored normalised, so "/v1/messages" is never doubled.
  AnthropicClient& with_base_url(std::string_view base_url);
  AnthropicClient& set_provider_name(std::string name);
  AnthropicClient& set_retry_config(retry::RetryConfig config);
  AnthropicClient& set_http_client(std::shared_ptr<http::HttpClient> client);
  AnthropicClient& set_max_tokens(std::uint64_t max_tokens);
  AnthropicClient& set_temperature(float temperature);
  AnthropicClient& set_thinking_budget(std::uint64_t budget);
  // The clock the retry loop sleeps on.
  AnthropicClient& set_clock(std::shared_ptr<async::Clock> clock);

  const std::string& provider_name() const { return provider_name_; }
  const RequestSettings& request_settings() const { return request_; }
  const retry::RetryConfig& retry_config() const { return retry_config_; }
  const std::shared_ptr<http::HttpClient>& http_client() const { return http_client_; }

  // Settings with the API key hidden, for logs.
  std::string debug_string() const;

  json::Value build_request(const std::vector<Message>& messages, const std::optional<std::string>& system,
                            const std::vector<ToolDefinition>& tools) const;

  // One non-streamed call with retries.
  boost::asio::awaitable<LlmResponse> send_request(json::Value body);
  // A streamed call: retries until the provider accepts, then a reader task
  // fills the returned channel.
  boost::asio::awaitable<StreamReceiver> send_streaming(json::Value body, async::CancellationToken cancel);

  boost::asio::awaitable<LlmResponse> complete(const std::vector<Message>& messages,
                                               std::optional<std::string> system_prompt,
                                               std::vector<ToolDefinition> tools) override;
  boost::asio::awaitable<StreamReceiver> complete_streaming(const std::vector<Message>& messages,
                                                            std::optional<std::string> system_prompt,
                                                            std::vector<ToolDefinition> tools,
                                                            async::CancellationToken cancel) override;
  StructuredSupport native_structured_support() const override { return StructuredSupport::Tools; }
  boost::asio::awaitable<LlmResponse> complete_structured(const std::vector<Message>& messages,
                                                          std::optional<std::string> system_prompt,
                                                          std::vector<ToolDefinition> tools,
                                                          structured::StructuredDirective directive) override;
  boost::asio::awaitable<StreamReceiver> complete_streaming_structured(
      const std::vector<Message>& messages, std::optional<std::string> system_prompt,
      std::vector<ToolDefinition> tools, structured::StructuredDirective directive,
      async::CancellationToken cancel) override;

 private:
  std::string provider_name_ = "anthropic";
  RequestSettings request_;
  retry::RetryConfig retry_config_;
  std::shared_ptr<http::HttpClient> http_client_;
  std::shared_ptr<async::Clock> clock_;
};

}  // namespace nyx::llm::anthropic

#include "core/llm/factory.hpp"

#include <chrono>
#include <cstdint>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/log.hpp"
#include "core/llm/anthropic/client.hpp"
#include "core/llm/endpoints.hpp"
#include "core/llm/http/build_http_client.hpp"
#include "core/llm/http/standard_http_client.hpp"
#include "core/llm/openai/client.hpp"
#include "core/llm/zhipu/client.hpp"

namespace nyx::llm {
namespace {

constexpr std::string_view kFactoryLogTarget = "nyx_code_core::llm";

enum class Kind { OpenAi, Zhipu, Anthropic, Fallback };

Kind kind_of(std::string_view provider) {
  if (provider == "openai" || provider == "gpt") return Kind::OpenAi;
  if (provider == "glm" || provider == "zhipu" || provider == "bigmodel") return Kind::Zhipu;
  if (provider == "claude" || provider == "anthropic") return Kind::Anthropic;
  return Kind::Fallback;
}

std::shared_ptr<http::HttpClient> timeout_transport(std::uint64_t timeout_ms) {
  using Ms = std::chrono::milliseconds;
  const auto limit = static_cast<std::uint64_t>(std::numeric_limits<Ms::rep>::max());
  const Ms timeout(static_cast<Ms::rep>(std::min(timeout_ms, limit)));
  try {
    return std::make_shared<http::StandardHttpClient>(http::build_http_client(timeout, std::nullopt));
  } catch (const std::exception& e) {
    throw nyx::Error("failed to build LLM HTTP client with API timeout", e);
  }
}

// The level an OpenAI-compatible client claims when the settings name none:
// the OpenAI API itself has native schema output, other servers may not.
StructuredSupport openai_support(const LlmConfig& config) {
  if (config.structured_support) return *config.structured_support;
  if (!config.base_url || config.base_url->find(endpoints::kOpenAiPublicHost) != std::string::npos) {
    return StructuredSupport::Native;
  }
  return StructuredSupport::PromptOnly;
}

// The settings an OpenAI-compatible client takes from the config after its
// structured level and provider name: transport, base URL, sampling and
// log-probabilities (the extra headers are the caller's to give).
void apply_common(openai::OpenAiClient& client, const LlmConfig& config,
                  const std::shared_ptr<http::HttpClient>& transport) {
  if (transport) client.set_http_client(transport);
  if (config.base_url) client.with_base_url(*config.base_url);
}

void apply_sampling(openai::OpenAiClient& client, const LlmConfig& config) {
  if (config.temperature && !config.disable_temperature) client.set_temperature(config.temperature);
  if (config.max_tokens) client.set_max_tokens(config.max_tokens);
  if (config.logprobs) client.set_logprobs(*config.logprobs);
  if (config.top_logprobs) {
    client.set_top_logprobs(config.top_logprobs);
    client.set_logprobs(true);
  }
}

}  // namespace

std::shared_ptr<LlmClient> create_client_with_config(LlmConfig config) {
  const retry::RetryConfig retry_config = config.retry_config.value_or(retry::RetryConfig{});
  std::shared_ptr<http::HttpClient> transport;
  if (config.api_timeout_ms) transport = timeout_transport(*config.api_timeout_ms);

  std::map<std::string, std::string> headers = config.headers;
  if (config.session_id_header && config.session_id) headers[*config.session_id_header] = *config.session_id;

  const Kind kind = kind_of(config.provider);
  switch (kind) {
    case Kind::Anthropic: {
      auto client = std::make_shared<anthropic::AnthropicClient>(config.api_key, config.model);
      client->set_provider_name(config.provider);
      client->set_retry_config(retry_config);
      if (transport) client->set_http_client(transport);
      if (config.base_url) client->with_base_url(*config.base_url);
      if (config.temperature && !config.disable_temperature) client->set_temperature(*config.temperature);
      if (config.max_tokens) client->set_max_tokens(*config.max_tokens);
      if (config.thinking_budget) client->set_thinking_budget(*config.thinking_budget);
      return client;
    }
    case Kind::Zhipu: {
      auto client = std::make_shared<zhipu::ZhipuClient>(config.api_key, config.model);
      auto& inner = client->inner();
      inner.set_retry_config(retry_config);
      apply_common(inner, config, transport);
      apply_sampling(inner, config);
      return client;
    }
    case Kind::OpenAi:
    case Kind::Fallback: {
      if (kind == Kind::Fallback) {
        NYX_LOG(Info, kFactoryLogTarget,
                fmt::format("Using OpenAI-compatible client for provider '{}'", config.provider));
      }
      auto client = std::make_shared<openai::OpenAiClient>(config.api_key, config.model);
      client->set_provider_name(config.provider);
      client->set_retry_config(retry_config);
      if (kind == Kind::OpenAi) client->set_structured_support(openai_support(config));
      apply_common(*client, config, transport);
      if (!headers.empty()) client->set_headers(std::move(headers));
      apply_sampling(*client, config);
      return client;
    }
  }
  return nullptr;  // not reached
}

}  // namespace nyx::llm

#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "core/llm/structured_support.hpp"
#include "core/retry/retry_config.hpp"

namespace nyx::llm {

// The settings of one model client, from which the client factory builds it.
struct LlmConfig {
  std::string provider;  // selects the client
  std::string model;
  std::string api_key;
  std::optional<std::string> base_url;         // none: the client's own endpoint
  std::map<std::string, std::string> headers;  // extra request headers (OpenAI-compatible clients)
  std::optional<std::string> session_id_header;
  std::optional<std::string> session_id;
  std::optional<std::uint64_t> api_timeout_ms;  // of every HTTP request of the client
  std::optional<float> temperature;
  bool disable_temperature = false;  // the model takes no temperature
  std::optional<std::uint64_t> max_tokens;
  std::optional<std::uint64_t> thinking_budget;
  std::optional<bool> logprobs;
  std::optional<std::uint64_t> top_logprobs;  // implies logprobs
  std::optional<StructuredSupport> structured_support;
  std::optional<retry::RetryConfig> retry_config;  // none: the default policy

  LlmConfig(std::string provider_name, std::string model_id, std::string key)
      : provider(std::move(provider_name)), model(std::move(model_id)), api_key(std::move(key)) {}

  LlmConfig with_base_url(std::string url) && {
    base_url = std::move(url);
    return std::move(*this);
  }
  LlmConfig with_session_id(std::string id) && {
    session_id = std::move(id);
    return std::move(*this);
  }
  LlmConfig with_session_id_header(std::string name) && {
    session_id_header = std::move(name);
    return std::move(*this);
  }

  // For logs: the API key and the header values show only that they are set.
  std::string debug_string() const;

  friend bool operator==(const LlmConfig&, const LlmConfig&) = default;
};

}  // namespace nyx::llm

#include "core/llm/config.hpp"

#include <fmt/format.h>

#include "base/debug/form.hpp"
#include "base/debug/secret_form.hpp"

namespace nyx::llm {

std::string LlmConfig::debug_string() const {
  std::string support = structured_support ? fmt::format("Some({})", name(*structured_support)) : "None";
  std::string temp = temperature ? fmt::format("Some({})", *temperature) : "None";
  std::string retry = "None";
  if (retry_config) {
    std::string statuses;
    // The separator is added before every status but the first, when the string is still empty:
    // 429 and 503 give "429, 503".
    for (auto s : retry_config->retryable_statuses)
      statuses += (statuses.empty() ? "" : ", ") + std::to_string(s);
    retry = fmt::format(
        "Some(RetryConfig {{ retryable_statuses: [{}], initial_delay_ms: {}, max_delay_ms: {}, max_retries: "
        "{} }})",
        statuses, retry_config->initial_delay_ms, retry_config->max_delay_ms, retry_config->max_retries);
  }
  // Arguments fill the placeholders by position and api_key has none, so a new field must go at
  // the same place in both lists.
  return fmt::format(
      "LlmConfig {{ provider: {}, model: {}, api_key: <redacted>, base_url: {}, headers: {}, "
      "session_id_header: {}, session_id: {}, api_timeout_ms: {}, temperature: {}, disable_temperature: {}, "
      "max_tokens: {}, thinking_budget: {}, logprobs: {}, top_logprobs: {}, structured_support: {}, "
      "retry_config: {} }}",
      debug::form(provider), debug::form(model), debug::form(base_url), debug::secret_values_form(headers),
      debug::form(session_id_header), debug::form(session_id), debug::form(api_timeout_ms), temp,
      disable_temperature, debug::form(max_tokens), debug::form(thinking_budget), debug::form(logprobs),
      debug::form(top_logprobs), support, retry);
}

}  // namespace nyx::llm

#include "core/llm/config.hpp"

#include <fmt/format.h>

#include "base/debug/form.hpp"

namespace nyx::llm {

std::string LlmConfig::debug_string() const {
  std::string header_form = "{";
  for (const auto& [k, v] : headers) {
    if (header_form.size() > 1) header_form += ", ";
    header_form += debug::form(k) + ": <redacted>";
  }
  header_form += '}';
  std::string support = structured_support ? fmt::format("Some({})", name(*structured_support)) : "None";
  std::string temp = temperature ? fmt::format("Some({})", *temperature) : "None";
  return fmt::format(
      "LlmConfig {{ provider: {}, model: {}, api_key: <redacted>, base_url: {}, headers: {}, "
      "session_id_header: {}, session_id: {}, api_timeout_ms: {}, temperature: {}, disable_temperature: {}, "
      "max_tokens: {}, thinking_budget: {}, logprobs: {}, top_logprobs: {}, structured_support: {} }}",
      debug::form(provider), debug::form(model), debug::form(base_url), header_form,
      debug::form(session_id_header), debug::form(session_id), debug::form(api_timeout_ms), temp,
      disable_temperature, debug::form(max_tokens), debug::form(thinking_budget), debug::form(logprobs),
      debug::form(top_logprobs), support);
}

}  // namespace nyx::llm

/*
 * Combines a provider's settings with one of its models' into the configuration for a single LLM
 * client, giving an empty result when the provider, the model or an API key is missing.
 */
#include "core/config/code_config.hpp"

namespace nyx::config {

std::optional<llm::LlmConfig> CodeConfig::llm_config(std::string_view provider_name,
                                                     std::string_view model_id) const {
  const ProviderConfig* provider = nullptr;
  for (const auto& p : providers) {
    if (p.name == provider_name) {
      provider = &p;
      break;
    }
  }
  if (!provider) return std::nullopt;
  const ModelConfig* model = nullptr;
  for (const auto& m : provider->models) {
    if (m.id == model_id) {
      model = &m;
      break;
    }
  }
  if (!model) return std::nullopt;

  const auto& api_key = model->api_key ? model->api_key : provider->api_key;
  if (!api_key) return std::nullopt;
  const auto& base_url = model->base_url ? model->base_url : provider->base_url;
  const auto& session_id_header =
      model->session_id_header ? model->session_id_header : provider->session_id_header;
  // A copy, so that model headers can replace provider ones of the same name: X_Team = core
  // becomes research if the model says so.
  auto headers = provider->headers;
  for (const auto& [name, value] : model->headers) headers.insert_or_assign(name, value);

  llm::LlmConfig c(provider->name, model->id, *api_key);
  if (base_url) c = std::move(c).with_base_url(*base_url);
  if (!headers.empty()) c.headers = std::move(headers);
  if (session_id_header) c = std::move(c).with_session_id_header(*session_id_header);
  if (llm_api_timeout_ms) c.api_timeout_ms = *llm_api_timeout_ms;
  // The budget reaches only models marked as reasoning.
  if (thinking_budget && model->reasoning) c.thinking_budget = *thinking_budget;
  // Zero stands for no configured limit, so max_tokens then stays unset.
  if (model->limit.output != 0) c.max_tokens = model->limit.output;
  if (!model->temperature) c.disable_temperature = true;
  return c;
}

}  // namespace nyx::config

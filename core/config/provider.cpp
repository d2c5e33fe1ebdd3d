/*
 * Renders model and provider settings as one-line texts, with API keys and header values masked. A
 * provider's text contains the full text of each of its models, so masking in
 * ModelConfig::debug_string also protects the provider's output.
 */
#include "core/config/provider.hpp"

#include <fmt/format.h>

#include "base/debug/form.hpp"
#include "base/debug/secret_form.hpp"

namespace nyx::config {

// Doubled braces print as single ones. The arguments are matched by position, so a new field must
// be added at the same place in the format text and in the argument list.
std::string ModelConfig::debug_string() const {
  return fmt::format(
      "ModelConfig {{ id: {}, name: {}, family: {}, modalities: ModelModalities {{ input: {}, output: {} }}, "
      "api_key: {}, base_url: {}, session_id_header: {}, release_date: {}, headers: {}, "
      "cost: ModelCost {{ input: {}, output: {}, cache_read: {}, cache_write: {} }}, "
      "limit: ModelLimit {{ context: {}, output: {} }}, attachment: {}, reasoning: {}, tool_call: {}, "
      "temperature: {} }}",
      debug::form(id), debug::form(name), debug::form(family), debug::form(modalities.input),
      debug::form(modalities.output), debug::secret_form(api_key), debug::form(base_url),
      debug::form(session_id_header), debug::form(release_date), debug::secret_values_form(headers),
      cost.input, cost.output, cost.cache_read, cost.cache_write, limit.context, limit.output, attachment,
      reasoning, tool_call, temperature);
}

std::string ProviderConfig::debug_string() const {
  std::string model_forms = "[";
  for (const auto& m : models) {
    // The text starts as "[", so a size above 1 means a model is already there: no models give
    // "[]", two give "[A, B]".
    if (model_forms.size() > 1) model_forms += ", ";
    model_forms += m.debug_string();
  }
  model_forms += ']';
  return fmt::format(
      "ProviderConfig {{ name: {}, models: {}, api_key: {}, base_url: {}, session_id_header: {}, headers: {} "
      "}}",
      debug::form(name), model_forms, debug::secret_form(api_key), debug::form(base_url),
      debug::form(session_id_header), debug::secret_values_form(headers));
}

}  // namespace nyx::config

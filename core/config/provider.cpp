#include "core/config/provider.hpp"

#include <fmt/format.h>

#include "base/debug/form.hpp"

namespace nyx::config {
namespace {

std::string secret_form(const std::optional<std::string>& s) { return s ? "Some(<redacted>)" : "None"; }

std::string header_names(const std::map<std::string, std::string>& headers) {
  std::string out = "{";
  for (const auto& [name, value] : headers) {
    if (out.size() > 1) out += ", ";
    out += debug::form(name);
    out += ": <redacted>";
  }
  out += '}';
  return out;
}

}  // namespace

std::string ModelConfig::debug_string() const {
  return fmt::format(
      "ModelConfig {{ id: {}, name: {}, family: {}, modalities: ModelModalities {{ input: {}, output: {} }}, "
      "api_key: {}, base_url: {}, session_id_header: {}, release_date: {}, headers: {}, "
      "cost: ModelCost {{ input: {}, output: {}, cache_read: {}, cache_write: {} }}, "
      "limit: ModelLimit {{ context: {}, output: {} }}, attachment: {}, reasoning: {}, tool_call: {}, "
      "temperature: {} }}",
      debug::form(id), debug::form(name), debug::form(family), debug::form(modalities.input),
      debug::form(modalities.output), secret_form(api_key), debug::form(base_url),
      debug::form(session_id_header), debug::form(release_date), header_names(headers), cost.input,
      cost.output, cost.cache_read, cost.cache_write, limit.context, limit.output, attachment, reasoning,
      tool_call, temperature);
}

std::string ProviderConfig::debug_string() const {
  std::string model_forms = "[";
  for (const auto& m : models) {
    if (model_forms.size() > 1) model_forms += ", ";
    model_forms += m.debug_string();
  }
  model_forms += ']';
  return fmt::format(
      "ProviderConfig {{ name: {}, models: {}, api_key: {}, base_url: {}, session_id_header: {}, headers: {} "
      "}}",
      debug::form(name), model_forms, secret_form(api_key), debug::form(base_url),
      debug::form(session_id_header), header_names(headers));
}

}  // namespace nyx::config

/*
 * Turns a model name into the forms a saved record holds: "a/b/c" gives provider "a" and model
 * "b/c", and "/x" gives an empty provider, not nothing.
 */
#include "core/persistence/persisted_model_name.hpp"

namespace nyx::persistence {

std::optional<store::LlmConfigData> model_config_data(std::string_view name) {
  const auto slash = name.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  store::LlmConfigData data;
  data.provider = std::string(name.substr(0, slash));
  data.model = std::string(name.substr(slash + 1));
  return data;
}

std::optional<std::string> persisted_model_name(std::string_view name) {
  if (name.empty() || name == "unknown") return std::nullopt;
  return std::string(name);
}

}  // namespace nyx::persistence

#pragma once

#include <optional>
#include <string>

namespace nyx::subagent {

// The model a worker agent names; hosts show it, child runs keep their
// executor's client.
struct ModelConfig {
  std::string model;
  std::optional<std::string> provider;

  // "{provider}/{model}", or the model alone.
  std::string model_ref() const { return provider ? *provider + "/" + model : model; }

  friend bool operator==(const ModelConfig&, const ModelConfig&) = default;
};

}  // namespace nyx::subagent

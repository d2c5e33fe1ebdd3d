#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/store/llm_config_data.hpp"

namespace nyx::persistence {

// The provider and model of a "provider/model" name, split at the first "/"
// (the model may hold more); nothing for a name without "/".
std::optional<store::LlmConfigData> model_config_data(std::string_view name);

// The name a save writes: nothing for "" and for exactly "unknown".
std::optional<std::string> persisted_model_name(std::string_view name);

}  // namespace nyx::persistence

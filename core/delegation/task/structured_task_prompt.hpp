#pragma once

#include <string>
#include <string_view>

#include "base/json/value.hpp"

namespace nyx::tools::task {

// The prompt followed by the final-output contract and the schema, pretty
// printed with sorted keys.
std::string structured_task_prompt(std::string_view prompt, const json::Value& schema);

}  // namespace nyx::tools::task

#pragma once

#include <string_view>

#include "base/json/value.hpp"

namespace nyx::llm::structured {

// The first JSON object or array in a model's text: the whole text, a fenced
// block, the first balanced {...}, then the first balanced [...]. Throws
// nyx::Error "No valid JSON object found in LLM output" when none parses.
json::Value extract_json_value(std::string_view text);

}  // namespace nyx::llm::structured

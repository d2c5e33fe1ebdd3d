#pragma once

#include <string_view>

#include "base/json/value.hpp"
#include "core/mcp/protocol.hpp"

namespace nyx::mcp {

// A call needs the user's confirmation unless the tool declares itself
// read-only and closed-world and no risk entry says otherwise.
bool annotation_requires_confirmation(const McpTool& tool);
// Whether one annotation or _meta entry marks a risk.
bool custom_risk_requires_confirmation(std::string_view key, const json::Value& value);

}  // namespace nyx::mcp

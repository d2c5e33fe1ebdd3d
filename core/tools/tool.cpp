/*
 * Gives tools inherited defaults: a definition assembled through virtual calls, and capabilities
 * that rule out side-by-side runs.
 */
#include "core/tools/tool.hpp"

namespace nyx::tools {

llm::ToolDefinition Tool::definition() const { return {name(), description(), parameters()}; }

ToolCapabilities Tool::capabilities(const json::Value&) const { return {}; }

}  // namespace nyx::tools

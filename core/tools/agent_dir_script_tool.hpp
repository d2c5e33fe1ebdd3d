#pragma once

#include <memory>
#include <string>

#include "core/config/agent_dir_tools.hpp"
#include "core/tools/tool.hpp"
#include "core/tools/tool_registry.hpp"

namespace nyx::tools {

// A JavaScript file declared by an agent directory, offered as a tool of its
// own: a call runs the file through the registry's "program" tool with the
// declared allow list and limits, and answers with that tool's output.
class AgentDirScriptTool final : public Tool {
 public:
  // The registry is the one the tool is installed into; it is held weakly so
  // that the two do not keep each other alive.
  AgentDirScriptTool(config::ScriptToolSpec spec, const std::shared_ptr<ToolRegistry>& registry);

  std::string name() const override { return spec_.name; }
  std::string description() const override { return spec_.description; }
  json::Value parameters() const override;
  boost::asio::awaitable<ToolOutput> execute(json::Value arguments, ToolContext context) const override;

  // The "program" argument document of one call.
  json::Value program_arguments(const json::Value& arguments) const;

 private:
  config::ScriptToolSpec spec_;
  std::weak_ptr<ToolRegistry> registry_;
};

}  // namespace nyx::tools

#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/json/shared_value.hpp"
#include "base/json/value.hpp"
#include "core/llm/tool.hpp"
#include "core/tools/tool_capabilities.hpp"
#include "core/tools/tool_context.hpp"
#include "core/tools/tool_output.hpp"

namespace nyx::tools {

// A capability the model can call: a name, a JSON Schema for its arguments
// and an asynchronous execution. Tools are shared by handle and may run on
// several tasks at once, so every operation is const.
class Tool {
 public:
  virtual ~Tool() = default;

  // Lower-case words ("read", "web_fetch"); "Skill" is the one capitalised
  // name; MCP tools are "mcp__{server}__{tool}".
  virtual std::string name() const = 0;
  virtual std::string description() const = 0;
  // The JSON Schema of the arguments.
  virtual json::Value parameters() const = 0;
  // The same schema as a shared value. A tool whose schema never changes
  // hands out one value each time, so work kept per schema is found again
  // by its address.
  virtual json::SharedValue shared_parameters() const { return parameters(); }
  // Name, description and parameters.
  virtual llm::ToolDefinition definition() const;
  // Width 1, general output, every flag clear, whatever the arguments.
  virtual ToolCapabilities capabilities(const json::Value& arguments) const;
  virtual bool requires_confirmation() const { return false; }

  // Ordinary failures come back as a ToolOutput with success false and a
  // message for the model; an exception is a failure of the machinery. The
  // caller keeps the tool alive until the execution ends.
  virtual boost::asio::awaitable<ToolOutput> execute(json::Value arguments, ToolContext context) const = 0;
};

}  // namespace nyx::tools

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/json/value.hpp"
#include "core/tools/tool_capabilities.hpp"
#include "core/tools/tool_context.hpp"
#include "core/tools/tool_invocation.hpp"
#include "core/tools/tool_result.hpp"

namespace nyx::tools {

// How a running tool (batch, program, workflows) calls other tools. Shared by
// handle; invoke may run many times at once.
class ToolInvoker {
 public:
  virtual ~ToolInvoker() = default;

  // Always a result: refusals and failures come back with exit code 1.
  virtual boost::asio::awaitable<ToolResult> invoke(ToolInvocation invocation, ToolContext context) const = 0;
  virtual std::vector<std::string> available_tools() const = 0;
  // Nothing when no tool of that name exists.
  virtual std::optional<ToolCapabilities> capabilities(std::string_view tool_name,
                                                       const json::Value& arguments) const = 0;
};

}  // namespace nyx::tools

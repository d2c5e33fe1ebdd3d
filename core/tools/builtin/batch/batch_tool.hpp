#pragma once

#include <memory>

#include "core/tools/builtin/builtin_tool.hpp"
#include "core/tools/tool_registry.hpp"

namespace nyx::tools::builtin {

// "batch": up to 32 independent tool calls in one, side by side when every
// call allows it (batch_width), each a nested invocation through the
// context's invoker, so the loop's checks and safety gate judge it like a
// call of the model. Without an invoker in the context the calls go straight
// to the registry the tool was registered in. The registry is held weakly:
// it holds the tool, and a strong handle back would keep both alive forever.
class BatchTool final : public BuiltinTool {
 public:
  explicit BatchTool(std::weak_ptr<ToolRegistry> registry)
      : BuiltinTool("batch"), registry_(std::move(registry)) {}
  boost::asio::awaitable<ToolOutput> execute(json::Value arguments, ToolContext context) const override;

 private:
  std::weak_ptr<ToolRegistry> registry_;
};

}  // namespace nyx::tools::builtin

#pragma once

#include "core/tools/builtin/builtin_tool.hpp"

namespace nyx::tools::builtin {

// "grep": one regular-expression search over the workspace's search backend.
// The pattern is compiled here first, with the backend's own engine, so a bad
// one is refused before anything is resolved or searched; the answer carries
// the files with real matches as source anchors.
class GrepTool final : public BuiltinTool {
 public:
  GrepTool() : BuiltinTool("grep") {}
  boost::asio::awaitable<ToolOutput> execute(json::Value arguments, ToolContext context) const override;
};

}  // namespace nyx::tools::builtin

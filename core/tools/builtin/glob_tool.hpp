#pragma once

#include "core/tools/builtin/builtin_tool.hpp"

namespace nyx::tools::builtin {

// "glob": the workspace files matching a pattern under a base directory, in
// the backend's order, in pages of at most 1,000. Every page runs the search
// again.
class GlobTool final : public BuiltinTool {
 public:
  GlobTool() : BuiltinTool("glob") {}
  boost::asio::awaitable<ToolOutput> execute(json::Value arguments, ToolContext context) const override;
};

}  // namespace nyx::tools::builtin

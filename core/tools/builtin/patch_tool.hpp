#pragma once

#include "core/tools/builtin/builtin_tool.hpp"

namespace nyx::tools::builtin {

// "patch": applies a strict unified diff to one existing file of the
// workspace, all hunks or none, through the versioned read and
// compare-and-swap write the edit tool uses.
class PatchTool final : public BuiltinTool {
 public:
  PatchTool() : BuiltinTool("patch") {}
  boost::asio::awaitable<ToolOutput> execute(json::Value arguments, ToolContext context) const override;
};

}  // namespace nyx::tools::builtin

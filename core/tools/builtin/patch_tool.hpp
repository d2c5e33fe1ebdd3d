#pragma once

#include "core/tools/tool.hpp"

namespace nyx::tools::builtin {

// "patch": applies a strict unified diff to one existing file of the
// workspace, all hunks or none, through the versioned read and
// compare-and-swap write the edit tool uses.
class PatchTool final : public Tool {
 public:
  std::string name() const override;
  std::string description() const override;
  json::Value parameters() const override;
  ToolCapabilities capabilities(const json::Value& arguments) const override;
  boost::asio::awaitable<ToolOutput> execute(json::Value arguments, ToolContext context) const override;
};

}  // namespace nyx::tools::builtin

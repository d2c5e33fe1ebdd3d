#pragma once

#include "core/tools/builtin/builtin_tool.hpp"

namespace nyx::tools::builtin {

// "read": a window of at most 2,000 numbered lines of one text file, paged by
// line offset. With the workspace's text reader only the window (and one
// line past it) is read; otherwise the whole file is read and split.
class ReadTool final : public BuiltinTool {
 public:
  ReadTool() : BuiltinTool("read") {}
  boost::asio::awaitable<ToolOutput> execute(json::Value arguments, ToolContext context) const override;
};

}  // namespace nyx::tools::builtin

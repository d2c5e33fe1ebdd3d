#pragma once

#include <cstdint>
#include <string>

#include "core/tools/builtin/builtin_tool.hpp"

namespace nyx::tools::builtin {

// "ls": one directory's entries, directories first, then by Unicode
// lower-cased name, with kind and size, in pages of at most 1,000.
class LsTool final : public BuiltinTool {
 public:
  LsTool() : BuiltinTool("ls") {}
  boost::asio::awaitable<ToolOutput> execute(json::Value arguments, ToolContext context) const override;
};

// "512B", "1.5KB", "1.0MB", "2.0GB": one decimal, rounded half to even on
// the exact quotient.
std::string human_size(std::uint64_t bytes);

}  // namespace nyx::tools::builtin

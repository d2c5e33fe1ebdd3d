#pragma once

#include <cstdint>
#include <string>

#include "core/tools/builtin/builtin_tool.hpp"

namespace nyx::tools::builtin {

// "write": replaces a file with a text (creating it), or appends one chunk at
// the byte offset the model expects the file to have. An append that is
// already in place is a successful retry that writes nothing; on a versioned
// backend the append is a compare-and-swap.
class WriteTool final : public BuiltinTool {
 public:
  WriteTool() : BuiltinTool("write") {}
  boost::asio::awaitable<ToolOutput> execute(json::Value arguments, ToolContext context) const override;
};

// The successful output of an append: the text for a written chunk or an
// already-applied one, and the append metadata.
ToolOutput append_success_output(std::string file_path, const std::string& display_path, std::uint64_t offset,
                                 std::uint64_t appended_bytes, std::uint64_t resulting_size,
                                 bool already_applied);

}  // namespace nyx::tools::builtin

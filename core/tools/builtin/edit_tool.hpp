#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/tools/builtin/builtin_tool.hpp"

namespace nyx::tools::builtin {

// "edit": exact replacement of one occurrence of a text in an existing file
// (every occurrence when asked). On a versioned backend the write is a
// compare-and-swap against the version that was read.
class EditTool final : public BuiltinTool {
 public:
  EditTool() : BuiltinTool("edit") {}
  boost::asio::awaitable<ToolOutput> execute(json::Value arguments, ToolContext context) const override;
};

// Non-overlapping occurrences found left to right; an empty needle occurs at
// every character boundary ("abc" has 4).
std::uint64_t count_occurrences(std::string_view text, std::string_view needle);

// `text` with the first occurrence of `needle` (or every one, in one pass)
// replaced; the replacement is never searched again.
std::string replace_occurrences(std::string_view text, std::string_view needle, std::string_view replacement,
                                bool all);

}  // namespace nyx::tools::builtin

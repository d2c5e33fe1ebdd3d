#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/json/value.hpp"
#include "core/mcp/protocol.hpp"
#include "core/tools/tool_context.hpp"
#include "core/tools/tool_output.hpp"

namespace nyx::mcp {

inline constexpr std::size_t kMaxResultContentItems = 64;
inline constexpr std::uint64_t kMaxStructuredContentBytes = std::uint64_t{4} << 20;
inline constexpr std::uint64_t kMaxResultMetaBytes = std::uint64_t{1} << 20;

// Fails when the value's compact JSON is longer than `limit` bytes.
void validate_json_size(std::string_view field, const std::optional<json::Value>& value, std::uint64_t limit);
// PNG, JPEG, GIF and WebP, exactly as written, parameters ignored.
bool model_image_mime_type(std::string_view media_type);

// The ToolOutput of a tool result: the text parts, one line per stored image
// or blob, model-readable images as attachments, and an "mcp" metadata
// object describing every item and stored file.
boost::asio::awaitable<tools::ToolOutput> project_tool_result(std::string tool_name, CallToolResult result,
                                                              tools::ToolContext context);

}  // namespace nyx::mcp

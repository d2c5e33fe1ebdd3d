/*
 * Brings every end of a tool call into one record. from_execution takes a ToolOutcome and hands a
 * returned result on to from_tool_result; for a machinery failure it searches the error text for
 * transient markers, and the answer picks the retry hint that closes the output. Both failure
 * paths set exit code 1 together with the error flag, while a returned result has its flag derived
 * from its own exit code.
 */
#include "core/agent/normalized_tool_result.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "base/text/case_mapping.hpp"

namespace nyx::agent {
namespace {

// Entries must be in lower case: they are searched for in lower-cased text, so one with a capital
// letter could not match.
constexpr std::array<std::string_view, 13> kTransientMarkers = {
    "timeout",
    "timed out",
    "connection refused",
    "connection reset",
    "broken pipe",
    "temporarily unavailable",
    "resource temporarily unavailable",
    "os error 11",
    "os error 35",
    "rate limit",
    "too many requests",
    "service unavailable",
    "network unreachable",
};

constexpr std::string_view kTransientHint = " [transient - you may retry this tool call]";
constexpr std::string_view kPermanentHint = " [permanent - do not retry without changing the arguments]";

}  // namespace

bool is_transient_tool_error(std::string_view error_text) {
  const std::string lowered = text::to_lowercase(error_text);
  for (std::string_view marker : kTransientMarkers) {
    // A marker counts anywhere in the text: "HTTP 429 Too Many Requests" is transient through "too
    // many requests".
    if (lowered.find(marker) != std::string::npos) return true;
  }
  return false;
}

NormalizedToolResult NormalizedToolResult::from_tool_result(tools::ToolResult result) {
  NormalizedToolResult n;
  n.output = std::move(result.output);
  n.images = std::move(result.attachments);
  n.error_kind = std::move(result.error_kind);
  n.metadata = std::move(result.metadata);
  n.exit_code = result.exit_code;
  n.is_error = result.exit_code != 0;
  return n;
}

NormalizedToolResult NormalizedToolResult::from_execution(ToolOutcome outcome) {
  if (auto* result = std::get_if<tools::ToolResult>(&outcome)) return from_tool_result(std::move(*result));
  const std::string& text = std::get<ToolExecutionError>(outcome).message;
  NormalizedToolResult n;
  n.output = fmt::format("Tool execution error: {}{}", text,
                         is_transient_tool_error(text) ? kTransientHint : kPermanentHint);
  n.exit_code = 1;
  n.is_error = true;
  return n;
}

NormalizedToolResult NormalizedToolResult::invalid_arguments(std::string_view tool_name,
                                                             std::string message) {
  NormalizedToolResult n;
  n.output =
      fmt::format("Invalid arguments for tool '{}': {} [permanent - change the arguments before retrying]",
                  tool_name, message);
  // The message is moved only now, after the output above has been formatted from it.
  n.error_kind = events::ToolErrorKind(events::ToolErrorKind::InvalidArgument{std::move(message)});
  n.exit_code = 1;
  n.is_error = true;
  return n;
}

}  // namespace nyx::agent

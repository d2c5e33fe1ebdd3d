#pragma once

#include <exception>
#include <string>
#include <variant>

#include "core/tools/tool_result.hpp"

namespace nyx::agent {

// A failure of the machinery around a tool (queue, executor, cancellation
// before the start), as opposed to a failure the tool itself reported.
struct ToolExecutionError {
  std::string message;  // the outermost message only, without its causes

  // The outermost message of `error` (a nyx::Error's first context, else
  // what()); never throws.
  static ToolExecutionError from_exception(const std::exception_ptr& error) noexcept;
  friend bool operator==(const ToolExecutionError&, const ToolExecutionError&) = default;
};

// How one execution of a tool ended.
using ToolOutcome = std::variant<tools::ToolResult, ToolExecutionError>;

}  // namespace nyx::agent

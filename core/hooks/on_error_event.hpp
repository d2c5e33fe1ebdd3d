#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"

namespace nyx::hooks {

// What kind of failure an on_error hook is told about.
enum class ErrorType : std::uint8_t { ToolFailure, LlmFailure, PermissionDenied, Timeout, Other };

// "tool_failure", "llm_failure", "permission_denied", "timeout", "other".
std::string_view error_type_name(ErrorType type);

// The payload of on_error.
struct OnErrorEvent {
  std::string session_id;  // empty when the run has none
  ErrorType error_type = ErrorType::Other;
  std::string error_message;
  json::Value context;  // any JSON, as the firing point builds it

  // Keys in byte order.
  void to_json(json::Writer& w) const;
  friend bool operator==(const OnErrorEvent&, const OnErrorEvent&) = default;
};

}  // namespace nyx::hooks

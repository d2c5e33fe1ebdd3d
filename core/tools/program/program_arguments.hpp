#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json/value.hpp"

// Reading the program tool's argument document: the allow list and limits.
namespace nyx::tools::program {

// "limits" as given: a field is absent when not given.
struct ScriptLimits {
  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::uint64_t> max_tool_calls;
  std::optional<std::uint64_t> max_output_bytes;
};

// "limits" read as ScriptLimits; when it is not an object or a field is not a
// non-negative integer, all three are absent (one bad field drops them all).
// Other keys are ignored.
ScriptLimits script_limits(const json::Value& arguments);

// The string elements of "allowed_tools" when it is an array, else every
// available name; "program" and "parallel_task" never.
std::set<std::string> script_allowed_tools(const json::Value& arguments,
                                           const std::vector<std::string>& available);

// The limits a run uses, defaults filled in.
struct EffectiveLimits {
  std::uint64_t timeout_ms;
  std::uint64_t max_tool_calls;
  std::uint64_t max_output_bytes;
};

inline constexpr std::uint64_t kDefaultTimeoutMs = 30'000;
inline constexpr std::uint64_t kDelegatingTimeoutMs = 600'000;  // when "task" is allowed
inline constexpr std::uint64_t kDefaultMaxToolCalls = 20;
inline constexpr std::uint64_t kDefaultMaxOutputBytes = 65'536;

EffectiveLimits effective_limits(const ScriptLimits& limits, const std::set<std::string>& allowed);

}  // namespace nyx::tools::program

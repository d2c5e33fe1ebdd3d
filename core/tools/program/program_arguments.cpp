/*
 * Reads the allow list and the limits from the argument document and fills in defaults; malformed
 * values are dropped without an error. The allow list has to be built before effective_limits,
 * because the default time budget depends on whether "task" is in it.
 */
#include "core/tools/program/program_arguments.hpp"

#include "base/json/as_u64.hpp"

namespace nyx::tools::program {

ScriptLimits script_limits(const json::Value& arguments) {
  if (!arguments.is_object()) return {};
  const auto it = arguments.find("limits");
  if (it == arguments.end() || !it->is_object()) return {};
  ScriptLimits limits;
  // False only for a value that is present and unreadable; null counts as not given. With
  // timeoutMs 1000 and maxToolCalls -1, the second call fails and the 1000 already stored is
  // thrown away.
  const auto field = [&](const char* key, std::optional<std::uint64_t>& out) {
    const auto member = it->find(key);
    if (member == it->end() || member->is_null()) return true;
    out = json::as_u64(*member);
    return out.has_value();
  };
  if (!field("timeoutMs", limits.timeout_ms) || !field("maxToolCalls", limits.max_tool_calls) ||
      !field("maxOutputBytes", limits.max_output_bytes)) {
    return {};
  }
  return limits;
}

std::set<std::string> script_allowed_tools(const json::Value& arguments,
                                           const std::vector<std::string>& available) {
  std::set<std::string> allowed;
  // An empty array allows no tool, while a missing or non-array value allows all of `available`.
  const auto it = arguments.is_object() ? arguments.find("allowed_tools") : arguments.end();
  if (arguments.is_object() && it != arguments.end() && it->is_array()) {
    for (const auto& name : *it) {
      if (name.is_string()) allowed.insert(name.get<std::string>());
    }
  } else {
    allowed.insert(available.begin(), available.end());
  }
  allowed.erase("program");
  allowed.erase("parallel_task");
  return allowed;
}

EffectiveLimits effective_limits(const ScriptLimits& limits, const std::set<std::string>& allowed) {
  const std::uint64_t default_timeout = allowed.contains("task") ? kDelegatingTimeoutMs : kDefaultTimeoutMs;
  return {limits.timeout_ms.value_or(default_timeout), limits.max_tool_calls.value_or(kDefaultMaxToolCalls),
          limits.max_output_bytes.value_or(kDefaultMaxOutputBytes)};
}

}  // namespace nyx::tools::program

/*
 * Converts script limits between JSON and their struct; reading and writing back drops unknown and
 * null keys.
 */
#include "core/dynamic_workflow/script_limits.hpp"

#include <array>
#include <string_view>

#include "base/json/record_reader.hpp"

namespace nyx::dynamic_workflow {
namespace {

constexpr std::array<std::string_view, 3> kFields = {"timeoutMs", "maxToolCalls", "maxOutputBytes"};

}  // namespace

DynamicWorkflowScriptLimits DynamicWorkflowScriptLimits::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct DynamicWorkflowScriptLimits", kFields);
  // The values must follow the order of the fields: all three have one type, so a swap would still
  // compile.
  return {r.optional<std::uint64_t>("timeoutMs"), r.optional<std::uint64_t>("maxToolCalls"),
          r.optional<std::uint64_t>("maxOutputBytes")};
}

json::Value DynamicWorkflowScriptLimits::to_value() const {
  json::Value out = json::Value::object();
  // Tests presence, not value, so a limit of 0 is written too.
  if (timeout_ms) out["timeoutMs"] = *timeout_ms;
  if (max_tool_calls) out["maxToolCalls"] = *max_tool_calls;
  if (max_output_bytes) out["maxOutputBytes"] = *max_output_bytes;
  return out;
}

}  // namespace nyx::dynamic_workflow

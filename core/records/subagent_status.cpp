/*
 * Translates subagent states to and from their texts.
 */
#include "core/records/subagent_status.hpp"

#include "base/json/error.hpp"
#include "base/json/record_reader.hpp"

namespace nyx::subagent_task_tracker {
namespace {

// Follows the enum's order, as its number is the index: Failed is 2, "failed".
constexpr std::string_view kSubagentStatusNames[] = {"running", "completed", "failed", "cancelled"};

}  // namespace

std::string_view to_string(SubagentStatus status) {
  return kSubagentStatusNames[static_cast<std::size_t>(status)];
}

SubagentStatus subagent_status_from_json(const json::Value& v) {
  // Refuses the object form {"running":null}, whose counterpart run_status_from_json accepts.
  if (!v.is_string()) throw json::invalid_type(v, "variant identifier");
  return static_cast<SubagentStatus>(json::variant_index(v, kSubagentStatusNames));
}

}  // namespace nyx::subagent_task_tracker

/*
 * Builds confirmation policies and carries them to and from JSON. Both directions share one table
 * of action names, and the reader insists on every key, so the struct's defaults serve policies
 * made in code and never fill a gap in a stored one.
 */
#include <array>

#include "base/json/record_reader.hpp"
#include "core/permissions/confirmation_provider.hpp"

namespace nyx::permissions {
namespace {

// Indexed by the numeric value of TimeoutAction: to_json subscripts with it and from_json casts
// the position found back to it, so the order must follow the enum.
constexpr std::array<std::string_view, 2> kActionNames = {"Reject", "AutoApprove"};
constexpr std::string_view kFields[] = {"enabled", "default_timeout_ms", "timeout_action", "yolo_lanes"};

}  // namespace

std::string_view action_taken_text(TimeoutAction action) {
  return action == TimeoutAction::AutoApprove ? "auto_approved" : "rejected";
}

ConfirmationPolicy ConfirmationPolicy::enabled_policy() {
  ConfirmationPolicy p;
  p.enabled = true;
  return p;
}

ConfirmationPolicy ConfirmationPolicy::with_yolo_lanes(const std::vector<queue::SessionLane>& lanes) && {
  // Replaces the lanes already set rather than adding to them. The set drops duplicates, and
  // to_json later lists lanes in set order, not in the order given here.
  yolo_lanes = std::set<queue::SessionLane>(lanes.begin(), lanes.end());
  return std::move(*this);
}

json::OrderedValue ConfirmationPolicy::to_json() const {
  json::OrderedValue lanes = json::OrderedValue::array();
  for (auto lane : yolo_lanes) lanes.push_back(std::string(queue::lane_name(lane)));
  json::OrderedValue out = json::OrderedValue::object();
  out["enabled"] = enabled;
  out["default_timeout_ms"] = default_timeout_ms;
  out["timeout_action"] = std::string(kActionNames[static_cast<std::size_t>(timeout_action)]);
  out["yolo_lanes"] = std::move(lanes);
  return out;
}

ConfirmationPolicy ConfirmationPolicy::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct ConfirmationPolicy", kFields);
  ConfirmationPolicy p;
  p.enabled = r.required<bool>("enabled");
  p.default_timeout_ms = r.required<std::uint64_t>("default_timeout_ms");
  const json::Value* action = r.find("timeout_action");
  if (!action) throw json::missing_field("timeout_action");
  p.timeout_action = static_cast<TimeoutAction>(json::read_unit_variant(*action, kActionNames));
  const json::Value* lanes = r.find("yolo_lanes");
  if (!lanes) throw json::missing_field("yolo_lanes");
  if (!lanes->is_array()) throw json::invalid_type(*lanes, "a sequence");
  for (const auto& lane : *lanes) p.yolo_lanes.insert(queue::lane_from_json(lane));
  return p;
}

}  // namespace nyx::permissions

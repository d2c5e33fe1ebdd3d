/*
 * Writes the delegation settings as a JSON object and reads them back from an object or an array,
 * filling whatever is absent from a default-constructed record. Values are kept as read, without
 * the clamps that parse_auto_delegation_block applies.
 */
#include "core/config/auto_delegation_config.hpp"

#include <string_view>

#include "base/json/record_reader.hpp"
#include "core/config/field_alias.hpp"

namespace nyx::config {
namespace {
// An array holds its values in this order, so `[true,false]` sets enabled and autoParallel and
// leaves the rest at their defaults.
constexpr std::string_view kFields[] = {"enabled", "autoParallel", "allowManualDelegation", "minConfidence",
                                        "maxTasks"};
}  // namespace

void AutoDelegationConfig::to_json(json::Writer& w) const {
  w.begin_object()
      .field("enabled", enabled)
      .field("autoParallel", auto_parallel)
      .field("allowManualDelegation", allow_manual_delegation)
      .field("minConfidence", min_confidence)
      .field("maxTasks", max_tasks)
      .end_object();
}

AutoDelegationConfig AutoDelegationConfig::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct AutoDelegationConfig", kFields, json::Form::object_or_sequence);
  // Fallbacks come from the struct's own initializers, so a changed default needs no edit here.
  AutoDelegationConfig d;
  AutoDelegationConfig c;
  c.enabled = r.defaulted<bool>("enabled", d.enabled);
  c.auto_parallel = defaulted_field<bool>(r, "autoParallel", {"auto_parallel"}, d.auto_parallel);
  c.allow_manual_delegation = defaulted_field<bool>(r, "allowManualDelegation", {"allow_manual_delegation"},
                                                    d.allow_manual_delegation);
  c.min_confidence = r.defaulted<float>("minConfidence", d.min_confidence);
  c.max_tasks = r.defaulted<std::size_t>("maxTasks", d.max_tasks);
  return c;
}

}  // namespace nyx::config

/*
 * Turns a session's configuration into JSON and back. The writer emits the keys in a fixed order
 * and leaves out most values that are absent, and the reader fills such gaps with nullopt or a
 * default, so what was left out comes back the same. A new field therefore has to be added to the
 * name list, to both functions and to the struct.
 */
#include "core/store/session_config.hpp"

#include "base/json/record_reader.hpp"

namespace nyx::store {
namespace {
// The names stand in the order in which to_json writes them, and from_json gives the list to its
// reader, so keep all three in step.
constexpr std::string_view kSessionConfigFields[] = {"name",
                                                     "workspace",
                                                     "system_prompt",
                                                     "max_context_length",
                                                     "auto_compact",
                                                     "auto_compact_threshold",
                                                     "storage_type",
                                                     "queue_config",
                                                     "confirmation_policy",
                                                     "permission_policy",
                                                     "enforce_active_skill_tool_restrictions",
                                                     "max_parallel_tasks",
                                                     "auto_delegation",
                                                     "parent_id",
                                                     "security_config",
                                                     "planning_mode",
                                                     "goal_tracking"};
}  // namespace

void SessionConfig::to_json(json::Writer& w) const {
  w.begin_object()
      .field("name", name)
      .field("workspace", workspace)
      .field("system_prompt", system_prompt)
      .field("max_context_length", max_context_length)
      .field("auto_compact", auto_compact)
      .field("auto_compact_threshold", auto_compact_threshold)
      .key("storage_type");
  // The chain above ends with a key, so its value has to be the next thing written; this helper
  // supplies it.
  config::write_storage_backend(w, storage_type);
  w.optional_field("queue_config", queue_config);
  // For these two policies the key is written by hand, so the test must come first: a key without
  // a value would break the object.
  if (confirmation_policy) w.key("confirmation_policy").value(confirmation_policy->to_json());
  if (permission_policy) w.key("permission_policy").value(permission_policy->to_json());
  // A false flag is left out and comes back as false through the default in from_json, so nothing
  // is lost.
  if (enforce_active_skill_tool_restrictions) w.field("enforce_active_skill_tool_restrictions", true);
  w.optional_field("max_parallel_tasks", max_parallel_tasks)
      .optional_field("auto_delegation", auto_delegation)
      .optional_field("parent_id", parent_id)
      .optional_field("security_config", security_config)
      .key("planning_mode");
  // Supplies the value for the "planning_mode" key that ends the chain above.
  prompts::write_planning_mode(w, planning_mode);
  w.field("goal_tracking", goal_tracking).end_object();
}

SessionConfig SessionConfig::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct SessionConfig", kSessionConfigFields, json::Form::object_or_sequence);
  SessionConfig c;
  c.name = r.required<std::string>("name");
  c.workspace = r.required<std::string>("workspace");
  c.system_prompt = r.optional<std::string>("system_prompt");
  c.max_context_length = r.required<std::uint32_t>("max_context_length");
  c.auto_compact = r.required<bool>("auto_compact");
  // Repeats the struct's initial value of 0.8f. If only one of the two changed, a document without
  // this key would load differently from a newly made SessionConfig.
  c.auto_compact_threshold = r.defaulted<float>("auto_compact_threshold", 0.8f);
  // Without this key, c keeps the struct's initial value, StorageBackend::File.
  if (const json::Value* s = r.find("storage_type")) c.storage_type = config::storage_backend_from_json(*s);
  c.queue_config = r.optional<queue::SessionQueueConfig>("queue_config");
  c.confirmation_policy = r.optional<permissions::ConfirmationPolicy>("confirmation_policy");
  c.permission_policy = r.optional<permissions::PermissionPolicy>("permission_policy");
  c.enforce_active_skill_tool_restrictions =
      r.defaulted<bool>("enforce_active_skill_tool_restrictions", false);
  c.max_parallel_tasks = r.optional<std::uint64_t>("max_parallel_tasks");
  c.auto_delegation = r.optional<config::AutoDelegationConfig>("auto_delegation");
  c.parent_id = r.optional<std::string>("parent_id");
  c.security_config = r.optional<security::SecurityConfig>("security_config");
  // Handled like storage_type: a missing key leaves PlanningMode::Auto in place.
  if (const json::Value* m = r.find("planning_mode")) c.planning_mode = prompts::planning_mode_from_json(*m);
  // to_json writes this key even when it is false, but a document without it still loads, as
  // false.
  c.goal_tracking = r.defaulted<bool>("goal_tracking", false);
  return c;
}

}  // namespace nyx::store

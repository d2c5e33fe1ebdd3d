#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"
#include "core/config/auto_delegation_config.hpp"
#include "core/config/session_queue_config.hpp"
#include "core/config/storage_backend.hpp"
#include "core/permissions/confirmation_provider.hpp"
#include "core/permissions/permission_policy.hpp"
#include "core/prompts/planning_mode.hpp"
#include "core/security/security_config.hpp"

namespace nyx::store {

// The configuration part of a saved session.
struct SessionConfig {
  std::string name;
  std::string workspace;
  std::optional<std::string> system_prompt;
  std::uint32_t max_context_length = 0;
  bool auto_compact = false;
  float auto_compact_threshold = 0.8f;
  config::StorageBackend storage_type = config::StorageBackend::File;
  std::optional<queue::SessionQueueConfig> queue_config;
  std::optional<permissions::ConfirmationPolicy> confirmation_policy;
  std::optional<permissions::PermissionPolicy> permission_policy;
  bool enforce_active_skill_tool_restrictions = false;
  std::optional<std::uint64_t> max_parallel_tasks;
  std::optional<config::AutoDelegationConfig> auto_delegation;
  std::optional<std::string> parent_id;
  std::optional<security::SecurityConfig> security_config;
  prompts::PlanningMode planning_mode = prompts::PlanningMode::Auto;
  bool goal_tracking = false;

  // Declared order: system_prompt always (null when absent), the restriction
  // flag only when true, the other optionals only when present.
  void to_json(json::Writer& w) const;
  // name, workspace, max_context_length and auto_compact required; the rest
  // defaulted (null refused) or absent (null allowed).
  static SessionConfig from_json(const json::Value& v);

  friend bool operator==(const SessionConfig&, const SessionConfig&) = default;
};

}  // namespace nyx::store

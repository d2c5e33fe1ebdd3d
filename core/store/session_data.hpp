#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"
#include "core/llm/message.hpp"
#include "core/llm/tool.hpp"
#include "core/llm/usage.hpp"
#include "core/planning/task.hpp"
#include "core/store/context_usage.hpp"
#include "core/store/llm_config_data.hpp"
#include "core/store/session_config.hpp"
#include "core/store/session_state.hpp"
#include "core/telemetry/llm_cost_record.hpp"

namespace nyx::store {

// The saved form of one session. A plain value: copies share nothing.
struct SessionData {
  std::string id;
  SessionConfig config;
  SessionState state = SessionState::Active;
  std::vector<llm::Message> messages;  // oldest first
  ContextUsage context_usage;
  llm::TokenUsage total_usage;
  double total_cost = 0;
  std::optional<std::string> model_name;
  std::vector<telemetry::LlmCostRecord> cost_records;
  std::vector<std::string> tool_names;
  bool thinking_enabled = false;
  std::optional<std::uint64_t> thinking_budget;
  std::int64_t created_at = 0;  // Unix seconds
  std::int64_t updated_at = 0;
  std::optional<LlmConfigData> llm_config;
  std::vector<planning::Task> tasks;  // read also from "todos"
  std::optional<std::string> parent_id;
  std::optional<std::string> tenant_id;
  std::optional<std::string> principal;
  std::optional<std::string> agent_template_id;
  std::optional<std::string> correlation_id;

  // Declared order; thinking_budget always (null when absent), the other
  // optionals only when present.
  void to_json(json::Writer& w) const;
  // From a parsed value; "tasks" together with "todos" is a duplicate field.
  static SessionData from_json(const json::Value& v);
  // Parses `text` keeping the last of a repeated key, then reads it.
  static SessionData from_text(std::string_view text);

  // The name of every definition, in order, duplicates kept.
  static std::vector<std::string> tool_names_from_definitions(
      const std::vector<llm::ToolDefinition>& definitions);

  friend bool operator==(const SessionData&, const SessionData&) = default;
};

}  // namespace nyx::store

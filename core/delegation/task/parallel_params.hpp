#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/json/value.hpp"
#include "core/delegation/task/task_params.hpp"
#include "core/subagent/agent_definition.hpp"

namespace nyx::tools::task {

// The most tasks one call takes; the schema advertises it as maxItems.
inline constexpr std::size_t kMaxParallelTasks = 32;

// The arguments of one parallel_task call.
struct ParallelTaskParams {
  std::vector<TaskParams> tasks;
  bool allow_partial_failure = false;
  std::optional<std::uint64_t> timeout_ms;         // total, for the whole call
  std::optional<std::uint64_t> min_success_count;  // enough successes to return early

  // An object ("timeoutMs" and "minSuccessCount" accepted as aliases, either
  // pair given twice refused under its main name) or an array of one to four
  // values in field order. The advertised bounds are not checked here.
  // Throws json::Error.
  static ParallelTaskParams from_json(const json::Value& v);
};

// The argument schema, with the live catalog in the "agent" property.
json::Value parallel_task_params_schema_for_agents(const std::vector<subagent::AgentDefinition>& agents);

}  // namespace nyx::tools::task

/*
 * Condenses a child's tool and turn ends into small progress events for its parent. Each kind of
 * end fills a status and a metadata object, and a common tail wraps them with the task and session
 * ids. A tool's output is reported by its size in bytes, not by its content.
 */
#include "core/delegation/task/result_projection/subagent_progress.hpp"

#include <cstdint>
#include <exception>
#include <string>

namespace nyx::tools::task {

std::optional<events::AgentEvent> synthesize_subagent_progress(const events::AgentEvent& event,
                                                               std::string_view task_id,
                                                               std::string_view session_id) {
  std::string status;
  json::Value metadata = json::Value::object();
  if (const auto* tool = event.get_if<events::ToolEnd>()) {
    status = "tool_completed";
    metadata["tool"] = tool->name;
    metadata["exit_code"] = static_cast<std::int64_t>(tool->exit_code);
    metadata["output_bytes"] = static_cast<std::uint64_t>(tool->output.size());
    // The key is absent when the tool reported no error kind.
    if (tool->error_kind) {
      try {
        metadata["error_kind"] = tool->error_kind->to_value();
      } catch (const std::exception&) {
        // A kind that cannot be turned into JSON becomes null, so the report still goes out and
        // still shows that there was one.
        metadata["error_kind"] = nullptr;
      }
    }
  } else if (const auto* turn = event.get_if<events::TurnEnd>()) {
    status = "turn_completed";
    metadata["turn"] = turn->turn;
    metadata["total_tokens"] = turn->usage.total_tokens;
    metadata["prompt_tokens"] = turn->usage.prompt_tokens;
    metadata["completion_tokens"] = turn->usage.completion_tokens;
  } else {
    // Lets a caller pass in whatever event it has and forward just what comes back.
    return std::nullopt;
  }
  return events::AgentEvent(events::SubagentProgress{std::string(task_id), std::string(session_id),
                                                     std::move(status), std::move(metadata)});
}

}  // namespace nyx::tools::task

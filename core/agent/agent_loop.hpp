#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/agent/agent_config.hpp"
#include "core/hooks/pre_context_perception_event.hpp"
#include "core/llm/client.hpp"
#include "core/persistence/loop_checkpoint_sink.hpp"
#include "core/prompts/agent_style.hpp"
#include "core/queue/session_command.hpp"

namespace nyx::tools {
class ToolExecutor;  // the session's tools, their validation and execution
struct ToolContext;  // what a tool receives besides its arguments
}  // namespace nyx::tools

namespace nyx::agent {

// The loop object of one run. A session builds a fresh one per run; work that
// continues on another task (memory extraction, parallel branches, nested
// tool calls) takes a copy, which shares the service handles and copies the
// configuration and run id.
struct AgentLoop {
  std::shared_ptr<llm::LlmClient> llm_client;
  std::shared_ptr<tools::ToolExecutor> tool_executor;
  // Immutable once the loop is built, so copies may share it; every call
  // completes its own copy.
  std::shared_ptr<const tools::ToolContext> tool_context;
  AgentConfig config;
  std::shared_ptr<queue::SessionLaneQueue> command_queue;
  std::shared_ptr<persistence::LoopCheckpointSink> checkpoint_sink;
  // Without one, model calls use "standalone-" ids and no checkpoint is saved.
  std::optional<std::string> run_id;

  // The configured slot style, else the style detected from the prompt
  // (logged at DEBUG as "Intent classified locally").
  prompts::AgentStyle resolve_effective_style(std::string_view prompt) const;
  // The configured slots with their style set to `style`, built for it.
  std::string system_prompt_for_style(prompts::AgentStyle style) const;
  // The local keyword classification of the prompt, when any intent matches.
  std::optional<hooks::PreContextPerceptionEvent> detect_context_perception_intent(
      std::string_view prompt, std::string_view session_id, std::string_view working_directory) const;
};

}  // namespace nyx::agent

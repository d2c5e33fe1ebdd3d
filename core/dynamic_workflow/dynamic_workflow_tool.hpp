#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "async/clock.hpp"

#include "core/flow_graph/flow_graph_observer.hpp"
#include "core/tools/tool.hpp"
#include "core/tools/tool_registry.hpp"

namespace nyx::dynamic_workflow {

inline constexpr std::string_view kWorkflowName = "nyx-code.dynamic-workflow";
inline constexpr std::string_view kEntrypoint = "ptc";
inline constexpr std::string_view kExportName = "run";
// Rounds of waiting for a scheduled retry within one call, and how soon a
// retry must be due to be waited for.
inline constexpr int kInlineRetryRounds = 8;
inline constexpr std::chrono::seconds kInlineRetryHorizon{5};

// "dynamic_workflow": runs a model's program as a durable workflow. Every
// turn and step is a nested program call; the run's log lives in
// ".nyx/workflow/{run id}.jsonl" of a local workspace (in memory otherwise),
// so a later call with the same run id resumes it, and one with another
// source is refused by the replay checks. One instance serves every call.
class DynamicWorkflowTool final : public tools::Tool {
 public:
  // The registry is held weakly: it holds this tool. With a graph binding
  // every run is also projected into that graph. The clock times the waits
  // for scheduled retries.
  explicit DynamicWorkflowTool(std::weak_ptr<tools::ToolRegistry> registry,
                               std::optional<flow_graph::FlowGraphObserver::Handles> graph_binding = {},
                               std::shared_ptr<async::Clock> clock = async::Clock::real());

  std::string name() const override;
  std::string description() const override;
  json::Value parameters() const override;
  boost::asio::awaitable<tools::ToolOutput> execute(json::Value arguments,
                                                    tools::ToolContext context) const override;

 private:
  std::weak_ptr<tools::ToolRegistry> registry_;
  std::optional<flow_graph::FlowGraphObserver::Handles> graph_binding_;
  std::shared_ptr<async::Clock> clock_;
};

// Registers the tool (without a graph binding) under its name; not a
// built-in, so a host may unregister it again.
void register_dynamic_workflow(const std::shared_ptr<tools::ToolRegistry>& registry);

// Sorted, without duplicates, and never the tools that would nest a
// workflow or a program inside the script: program, dynamic_workflow,
// parallel_task.
std::vector<std::string> sanitize_allowed_tools(std::vector<std::string> names);

}  // namespace nyx::dynamic_workflow

#pragma once

#include <memory>

#include "core/delegation/task/task_executor.hpp"
#include "core/tools/tool.hpp"

namespace nyx::tools::task {

// "task": the model delegates one bounded piece of work to a worker agent,
// waiting for its result (foreground) or getting a task id at once
// (background). The description and schema show the live agent catalog.
class TaskTool final : public Tool {
 public:
  explicit TaskTool(std::shared_ptr<const TaskExecutor> executor) : executor_(std::move(executor)) {}

  std::string name() const override { return "task"; }
  std::string description() const override;
  json::Value parameters() const override;
  llm::ToolDefinition definition() const override;
  // Unreadable arguments fail with "Invalid task parameters" (the reader's
  // error as cause); so do the executor's own failures of a foreground call.
  boost::asio::awaitable<ToolOutput> execute(json::Value arguments, ToolContext context) const override;

 private:
  std::shared_ptr<const TaskExecutor> executor_;
};

}  // namespace nyx::tools::task

#pragma once

#include <memory>

#include "async/clock.hpp"
#include "core/delegation/task/task_executor.hpp"
#include "core/tools/tool.hpp"

namespace nyx::tools::task {

// "parallel_task": the model fans independent work out to several worker
// agents at once and gets one block per child, with counts and one record
// per child in the metadata. Failed read-only branches that failed for a
// passing reason get one more run. Shares the task tool's executor.
class ParallelTaskTool final : public Tool {
 public:
  // `clock` times the call, its time-out and the retry back-off.
  explicit ParallelTaskTool(std::shared_ptr<const TaskExecutor> executor,
                            std::shared_ptr<async::Clock> clock = async::Clock::real())
      : executor_(std::move(executor)), clock_(std::move(clock)) {}

  std::string name() const override { return "parallel_task"; }
  std::string description() const override;
  json::Value parameters() const override;
  llm::ToolDefinition definition() const override;
  // Unreadable arguments fail with "Invalid parallel task parameters" (the
  // reader's error as cause); everything else is in the output.
  boost::asio::awaitable<ToolOutput> execute(json::Value arguments, ToolContext context) const override;

 private:
  std::shared_ptr<const TaskExecutor> executor_;
  std::shared_ptr<async::Clock> clock_;
};

}  // namespace nyx::tools::task

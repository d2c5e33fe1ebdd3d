#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "async/clock.hpp"
#include "base/json/value.hpp"
#include "core/queue/session_command.hpp"
#include "core/tools/tool_context.hpp"
#include "core/tools/tool_executor.hpp"
#include "core/tools/tool_result.hpp"

namespace nyx::agent {

// One tool call as a command of the session's lane queue. It runs the call
// under the same deadline rule as a direct call and sends the tool's result
// back as JSON; an executor that could not run the tool fails the command.
// Once its tool has started it may be run again only when the tool reads
// and nothing else, and a call whose caller was cancelled is given up.
class ToolCommand final : public queue::SessionCommand {
 public:
  ToolCommand(std::optional<std::uint64_t> timeout_ms, std::string tool_name, tools::ToolContext tool_context,
              json::Value arguments, std::shared_ptr<const tools::ToolExecutor> tool_executor,
              std::shared_ptr<async::Clock> clock);

  boost::asio::awaitable<json::Value> execute() override;
  std::string command_type() const override { return tool_name_; }
  json::Value payload() const override { return arguments_; }
  bool repeatable() const override { return read_only_ || !started_.load(); }
  bool abandoned() const override { return tool_context_.cancellation.is_cancelled(); }

  // {"error_kind", "exit_code", "images": [{"data", "media_type"}], "metadata", "output"}
  static json::Value result_to_json(const tools::ToolResult& result);

 private:
  std::optional<std::uint64_t> timeout_ms_;
  std::string tool_name_;
  tools::ToolContext tool_context_;
  json::Value arguments_;
  std::shared_ptr<const tools::ToolExecutor> tool_executor_;
  std::shared_ptr<async::Clock> clock_;
  bool read_only_;
  std::atomic<bool> started_{false};
};

}  // namespace nyx::agent

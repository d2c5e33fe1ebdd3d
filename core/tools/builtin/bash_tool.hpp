#pragma once

#include <cstdint>
#include <memory>

#include "async/clock.hpp"
#include "base/json/value.hpp"
#include "core/tools/builtin/builtin_tool.hpp"

namespace nyx::tools::builtin {

// "bash": one shell command, in the session's sandbox when it has one, else
// through the workspace's command runner with a time-out, bounded capture and
// every piece of output streamed. Both paths are bounded by the same
// effective time-out and report it in the same form.
class BashTool final : public BuiltinTool {
 public:
  // `clock` times the sandbox path; the runner keeps its own deadline.
  explicit BashTool(std::shared_ptr<async::Clock> clock = async::Clock::real())
      : BuiltinTool("bash"), clock_(std::move(clock)) {}

  boost::asio::awaitable<ToolOutput> execute(json::Value arguments, ToolContext context) const override;

 private:
  std::shared_ptr<async::Clock> clock_;
};

// The "timeout" argument in milliseconds: a non-negative JSON integer, else
// 120000; at least 1000, no upper bound.
std::uint64_t effective_bash_timeout_ms(const json::Value& arguments);

}  // namespace nyx::tools::builtin

#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/commands/slash_command.hpp"
#include "sdk/node/callbacks/callback_handle_js.hpp"

namespace nyx::node {

// A slash command answered by a host function with (args, context). Every
// failure is told in the output text. A runtime worker awaits the answer;
// `execute` blocks its thread for it.
class JsSlashCommand final : public commands::SlashCommand {
 public:
  JsSlashCommand(std::string name, std::string description, std::shared_ptr<CallbackHandle> handler,
                 std::uint64_t timeout_ms)
      : name_(std::move(name)),
        description_(std::move(description)),
        handler_(std::move(handler)),
        timeout_ms_(timeout_ms) {}

  std::string name() const override { return name_; }
  std::string description() const override { return description_; }
  commands::CommandOutput execute(const std::string& args,
                                  const commands::CommandContext& context) const override;
  bool answers_by_await() const override { return true; }
  async::Awaitable<commands::CommandOutput> execute_awaited(std::string args,
                                                            commands::CommandContext context) const override;

 private:
  std::string name_;
  std::string description_;
  std::shared_ptr<CallbackHandle> handler_;
  std::uint64_t timeout_ms_;
};

}  // namespace nyx::node

#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "async/broadcast.hpp"
#include "async/notify.hpp"
#include "base/error.hpp"
#include "core/events/agent_event.hpp"
#include "core/queue/session_command.hpp"

namespace nyx::queue::test {

// A command that answers with `value`, or fails with `failure` when set,
// after waiting at its gate when it has one. It counts its runs.
class ScriptedCommand final : public SessionCommand {
 public:
  struct Script {
    std::string type = "bash";
    json::Value payload = json::Value::object();
    json::Value value = json::Value::object();
    std::optional<std::string> failure;
    std::shared_ptr<async::Notify> gate;
    std::shared_ptr<std::atomic<int>> runs = std::make_shared<std::atomic<int>>(0);
    bool repeatable = true;
  };
  explicit ScriptedCommand(Script script) : script_(std::move(script)) {}

  boost::asio::awaitable<json::Value> execute() override {
    Script s = script_;
    s.runs->fetch_add(1);
    if (s.gate) co_await s.gate->wait();
    if (s.failure) throw Error(*s.failure);
    co_return s.value;
  }
  std::string command_type() const override { return script_.type; }
  json::Value payload() const override { return script_.payload; }
  bool repeatable() const override { return script_.repeatable; }

 private:
  Script script_;
};

inline std::unique_ptr<SessionCommand> command(ScriptedCommand::Script script) {
  return std::make_unique<ScriptedCommand>(std::move(script));
}

// The session broadcast as a host sees it.
struct SessionEvents {
  async::broadcast::Sender<events::AgentEvent> tx = async::broadcast::channel<events::AgentEvent>(256);
  async::broadcast::Receiver<events::AgentEvent> rx = tx.subscribe();

  // Every event sent so far.
  std::vector<events::AgentEvent> drain() {
    std::vector<events::AgentEvent> out;
    for (;;) {
      auto r = rx.try_recv();
      auto* e = std::get_if<events::AgentEvent>(&r);
      if (!e) return out;
      out.push_back(std::move(*e));
    }
  }
};

}  // namespace nyx::queue::test

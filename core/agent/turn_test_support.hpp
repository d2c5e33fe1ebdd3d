#pragma once

// Test support for the model turn: a loop over a scripted model, a clock that
// records every wait and passes it at once, a hook executor that keeps what
// it is given, a budget guard with a fixed verdict and a security provider
// that masks a secret.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "async/clock.hpp"
#include "async/mpsc.hpp"
#include "core/agent/agent_loop.hpp"
#include "core/agent/execution_state.hpp"
#include "core/budget/budget_guard.hpp"
#include "core/hooks/hook_event.hpp"
#include "core/hooks/hook_executor.hpp"
#include "core/security/security_provider.hpp"

namespace nyx::agent::test {

// Every sleep is recorded and ends at once (time moves to its deadline).
// With `hold_from` set, sleeps from that one on cancel `token` and never end.
class RecordingClock final : public async::Clock {
 public:
  TimePoint now() const override {
    std::lock_guard lock(mu_);
    return now_;
  }
  boost::asio::awaitable<void> sleep_until(TimePoint deadline) override {
    std::optional<async::CancellationToken> to_cancel;
    {
      std::lock_guard lock(mu_);
      waits_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now_));
      if (hold_from_ && waits_.size() >= *hold_from_) {
        to_cancel = hold_token_;
      } else if (deadline > now_) {
        now_ = deadline;
      }
    }
    if (to_cancel) {
      to_cancel->cancel();
      co_await held_->sleep_until(TimePoint::max());
    }
  }
  std::vector<std::chrono::milliseconds> waits() const {
    std::lock_guard lock(mu_);
    return waits_;
  }
  // The `n`-th sleep (from 1) cancels `token` and then never ends.
  void cancel_at_sleep(std::size_t n, async::CancellationToken token) {
    std::lock_guard lock(mu_);
    hold_from_ = n;
    hold_token_ = std::move(token);
  }

 private:
  mutable std::mutex mu_;
  TimePoint now_{};
  std::vector<std::chrono::milliseconds> waits_;
  std::optional<std::size_t> hold_from_;
  std::optional<async::CancellationToken> hold_token_;
  std::shared_ptr<async::ManualClock> held_ = std::make_shared<async::ManualClock>();
};

class RecordingHooks final : public hooks::HookExecutor {
 public:
  std::string debug_name() const override { return "RecordingHooks"; }
  boost::asio::awaitable<hooks::HookResult> fire(std::shared_ptr<const hooks::HookEvent> event) override {
    {
      std::lock_guard lock(mu_);
      events_.push_back(*event);
    }
    co_return hooks::HookResult{hooks::HookResult::Block{"no"}};  // never heeded by the turn
  }
  std::vector<hooks::HookEvent> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<hooks::HookEvent> events_;
};

// Masks one word ("hunter2"), as a provider that redacts a secret would.
class MaskingSecurity final : public security::SecurityProvider {
 public:
  void taint_input(std::string_view) override {}
  std::string sanitize_output(std::string_view text) override {
    std::string out(text);
    for (auto at = out.find("hunter2"); at != std::string::npos; at = out.find("hunter2"))
      out.replace(at, 7, "[MASKED]");
    return out;
  }
  void wipe() override {}
};

class FixedBudget final : public budget::BudgetGuard {
 public:
  explicit FixedBudget(budget::BudgetDecision decision) : decision_(std::move(decision)) {}
  boost::asio::awaitable<budget::BudgetDecision> check_before_llm(std::string, std::uint64_t) override {
    co_return decision_;
  }
  boost::asio::awaitable<void> record_after_llm(std::string session_id, llm::LlmResponse response) override {
    std::lock_guard lock(mu_);
    recorded_.emplace_back(std::move(session_id), std::move(response));
    co_return;
  }
  boost::asio::awaitable<budget::BudgetDecision> check_before_tool(std::string, std::string) override {
    co_return budget::BudgetDecision{};
  }
  std::vector<std::pair<std::string, llm::LlmResponse>> recorded() const {
    std::lock_guard lock(mu_);
    return recorded_;
  }

 private:
  budget::BudgetDecision decision_;
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, llm::LlmResponse>> recorded_;
};

// A run's event channel and everything sent on it so far.
struct EventChannel {
  std::pair<events::AgentEventSender, async::mpsc::Receiver<events::AgentEvent>> ends =
      async::mpsc::channel<events::AgentEvent>(4096);

  events::AgentEventSender sender() const { return ends.first; }
  std::vector<events::AgentEvent> drain() {
    std::vector<events::AgentEvent> out;
    for (;;) {
      auto r = ends.second.try_recv();
      if (r.status != async::mpsc::RecvStatus::Received) break;
      out.push_back(std::move(*r.value));
    }
    return out;
  }
  std::vector<std::string> tags() {
    std::vector<std::string> out;
    for (const auto& e : drain()) out.emplace_back(e.tag());
    return out;
  }
};

inline std::shared_ptr<ExecutionLoopState> state_with(std::vector<llm::Message> messages) {
  auto state = std::make_shared<ExecutionLoopState>();
  state->messages = std::move(messages);
  state->started_at = std::chrono::steady_clock::now();
  return state;
}

inline AgentLoop loop_over(std::shared_ptr<llm::LlmClient> client, std::shared_ptr<async::Clock> clock) {
  AgentLoop loop;
  loop.llm_client = std::move(client);
  loop.config.clock = std::move(clock);
  return loop;
}

}  // namespace nyx::agent::test

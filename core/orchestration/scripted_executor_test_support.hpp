/*
 * Plays the part of the agent runner in orchestration tests, with outcomes built only from the
 * step's own fields. A call to execute_step records the step under the mutex, waits at its gate
 * with the mutex released, records its end under the mutex again, and then throws or returns. The
 * accessors that return recorded data copy it under the same mutex, so a test can read them while
 * steps run. A gate has to be set before its step starts, since a step looks for it once.
 */
#pragma once

// A step executor for tests: records every step it is given, holds a step
// back while its task id is gated, throws for the prompt "panic" and fails
// steps whose prompt starts with "fail".

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "async/notify.hpp"
#include "core/orchestration/agent_executor.hpp"

namespace nyx::orchestration::testing {

class ScriptedExecutor final : public AgentExecutor {
 public:
  explicit ScriptedExecutor(std::size_t hint) : hint_(hint) {}

  std::size_t concurrency_hint() const override {
    ++hint_calls_;
    return hint_;
  }

  async::Awaitable<StepOutcome> execute_step(AgentStepSpec spec,
                                             std::optional<StepEventSender> events) override {
    std::shared_ptr<async::Notify> gate;
    {
      std::lock_guard lock(mu_);
      steps_.push_back(spec);
      with_events_.push_back(events.has_value());
      max_alive_ = std::max(max_alive_, ++alive_);
      // Copies the shared_ptr so the step can wait after the mutex is released, and so its Notify
      // stays alive if gate() replaces the map entry meanwhile.
      if (auto it = gates_.find(spec.task_id); it != gates_.end()) gate = it->second;
    }
    if (gate) co_await gate->wait();
    {
      std::lock_guard lock(mu_);
      --alive_;
      // Noted before the prompt is looked at, so a step that throws or reports failure is listed
      // here too.
      finished_.push_back(spec.task_id);
    }
    if (spec.prompt == "panic") throw std::runtime_error("boom in " + spec.task_id);
    StepOutcome out;
    out.task_id = spec.task_id;
    out.session_id = "task-run-" + spec.task_id;
    out.agent = spec.agent;
    out.output = "done: " + spec.prompt;
    out.success = !spec.prompt.starts_with("fail");
    co_return out;
  }

  // Steps of `task_id` wait until open(task_id).
  void gate(const std::string& task_id) {
    std::lock_guard lock(mu_);
    gates_[task_id] = std::make_shared<async::Notify>();
  }
  void open(const std::string& task_id) {
    std::lock_guard lock(mu_);
    // at() throws std::out_of_range for a task id that was never gated.
    gates_.at(task_id)->notify_one();
  }

  int hint_calls() const { return hint_calls_; }
  std::vector<AgentStepSpec> steps() const {
    std::lock_guard lock(mu_);
    return steps_;
  }
  std::vector<bool> with_events() const {
    std::lock_guard lock(mu_);
    return with_events_;
  }
  std::vector<std::string> finished() const {
    std::lock_guard lock(mu_);
    return finished_;
  }
  int max_alive() const {
    std::lock_guard lock(mu_);
    return max_alive_;
  }

 private:
  const std::size_t hint_;
  // Mutable because concurrency_hint() is const, and atomic because it is counted without taking
  // mu_.
  mutable std::atomic<int> hint_calls_{0};
  mutable std::mutex mu_;
  std::vector<AgentStepSpec> steps_;
  std::vector<bool> with_events_;
  std::vector<std::string> finished_;
  std::map<std::string, std::shared_ptr<async::Notify>> gates_;
  int alive_ = 0;
  int max_alive_ = 0;
};

inline AgentStepSpec step(std::string task_id, std::string prompt, std::string agent = "explore") {
  AgentStepSpec s;
  s.task_id = std::move(task_id);
  s.agent = std::move(agent);
  s.prompt = std::move(prompt);
  return s;
}

}  // namespace nyx::orchestration::testing

/*
 * Runs an agent loop against in-memory doubles that a test scripts beforehand and reads back
 * afterwards. The fixture creates the doubles, registers both delegation tools with the executor,
 * and gives the loop its model, executor, clock and permission checker. Its constructor does not
 * connect the hooks, cancel token or channel to the loop, so a test passes those to the run
 * itself. The tools and hooks record under a mutex and hand out copies, so a test can read them
 * while a run is still going.
 */
#pragma once

// Test support for planned runs and the run entry: a stand-in for the
// delegation tools, hooks with a chosen pre_planning answer, a model that
// fails one chosen call with a chosen error, and a fixture over the scripted
// model with the run's events and logs.

#include <atomic>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "async/cancellation_token.hpp"
#include "base/log.hpp"
#include "core/agent/agent_loop.hpp"
#include "core/agent/tool_road_test_support.hpp"
#include "core/agent/turn_test_support.hpp"
#include "core/hooks/hook_event.hpp"
#include "core/hooks/hook_executor.hpp"
#include "core/tools/tool.hpp"
#include "testing/allow_all_permissions.hpp"
#include "testing/llm/scripted_llm_client.hpp"

namespace nyx::agent::test {

// Answers each call with the next scripted outcome (a success echoing
// nothing when none is left) and keeps the arguments it was called with.
class ScriptedDelegationTool final : public tools::Tool {
 public:
  struct Outcome {
    std::string output;
    bool success = true;
    std::optional<json::Value> metadata;
  };
  explicit ScriptedDelegationTool(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }
  std::string description() const override { return "delegates"; }
  json::Value parameters() const override { return json::Value{{"type", "object"}}; }
  boost::asio::awaitable<tools::ToolOutput> execute(json::Value args, tools::ToolContext) const override {
    Outcome outcome;
    {
      // Recording the arguments and taking the outcome share one lock, so when calls overlap, the
      // nth recorded arguments still match the nth scripted outcome. The lock ends with this
      // block, before the result is built.
      std::lock_guard lock(mu_);
      args_.push_back(args);
      if (!script_.empty()) {
        outcome = std::move(script_.front());
        script_.pop_front();
      }
    }
    tools::ToolOutput out = outcome.success ? tools::ToolOutput::success_with(outcome.output)
                                            : tools::ToolOutput::error(outcome.output);
    // Set for successes and errors alike, so a scripted failure can carry metadata too.
    out.metadata = std::move(outcome.metadata);
    co_return out;
  }
  void push(Outcome outcome) {
    std::lock_guard lock(mu_);
    script_.push_back(std::move(outcome));
  }
  std::vector<json::Value> calls() const {
    std::lock_guard lock(mu_);
    return args_;
  }

 private:
  std::string name_;
  mutable std::mutex mu_;
  // Mutable, like the arguments and the mutex, because execute is const and still has to use up
  // the script.
  mutable std::deque<Outcome> script_;
  mutable std::vector<json::Value> args_;
};

// Keeps every hook event; pre_planning gets `pre_planning_answer`, every
// other kind Continue.
class PlanningHooks final : public hooks::HookExecutor {
 public:
  std::string debug_name() const override { return "PlanningHooks"; }
  boost::asio::awaitable<hooks::HookResult> fire(std::shared_ptr<const hooks::HookEvent> event) override {
    // The body never awaits, so the lock is not held across a suspension. The event is copied,
    // because the caller shares ownership of the original.
    std::lock_guard lock(mu_);
    events_.push_back(*event);
    if (std::holds_alternative<hooks::PrePlanningEvent>(event->payload)) co_return pre_planning_answer;
    co_return hooks::HookResult{};
  }
  std::vector<hooks::HookEvent> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  // K must be one of the payload variant's alternatives, or std::get_if does not compile. Matches
  // are copied out because the pointers lead into a temporary snapshot that dies with the loop.
  template <class K>
  std::vector<K> of_kind() const {
    std::vector<K> out;
    for (const auto& e : events()) {
      if (const auto* k = std::get_if<K>(&e.payload)) out.push_back(*k);
    }
    return out;
  }
  // Set this before the run starts, since a test writes it without the mutex. It is not used up:
  // each pre_planning event gets the same answer.
  hooks::HookResult pre_planning_answer;

 private:
  mutable std::mutex mu_;
  std::vector<hooks::HookEvent> events_;
};

// The scripted model, except that call `fail_at` (from 1) throws `error`,
// first cancelling `cancel_on_failure` when set.
class FailingCallLlm final : public testing::ScriptedLlmClient {
 public:
  // The default 0 means no call fails, because the counter is raised before it is compared and so
  // starts at 1.
  std::size_t fail_at = 0;
  // Must be set, and must return a non-null exception, whenever fail_at is not 0; it is called
  // only at the moment of failure.
  std::function<std::exception_ptr()> error;
  std::optional<async::CancellationToken> cancel_on_failure;

  boost::asio::awaitable<llm::LlmResponse> complete(const std::vector<llm::Message>& messages,
                                                    std::optional<std::string> system_prompt,
                                                    std::vector<llm::ToolDefinition> tools) override {
    // Runs before the base client is entered, so a failing call uses up none of the script and
    // does not show in calls().
    maybe_fail();
    co_return co_await ScriptedLlmClient::complete(messages, std::move(system_prompt), std::move(tools));
  }
  boost::asio::awaitable<llm::StreamReceiver> complete_streaming(const std::vector<llm::Message>& messages,
                                                                 std::optional<std::string> system_prompt,
                                                                 std::vector<llm::ToolDefinition> tools,
                                                                 async::CancellationToken cancel) override {
    maybe_fail();
    co_return co_await ScriptedLlmClient::complete_streaming(messages, std::move(system_prompt),
                                                             std::move(tools), std::move(cancel));
  }
  boost::asio::awaitable<llm::LlmResponse> complete_structured(
      const std::vector<llm::Message>& messages, std::optional<std::string> system_prompt,
      std::vector<llm::ToolDefinition> tools, llm::structured::StructuredDirective directive) override {
    maybe_fail();
    co_return co_await ScriptedLlmClient::complete_structured(messages, std::move(system_prompt),
                                                              std::move(tools), std::move(directive));
  }
  // Counts the failed call as well, so after a failure it is one higher than the number of calls
  // that reached the base client.
  std::size_t attempts() const { return attempts_.load(); }

 private:
  // One counter serves plain, streaming and structured calls, in the order they begin. With
  // fail_at 2 the first call passes, the second throws, and the third passes again because the
  // test is for equality.
  void maybe_fail() {
    if (++attempts_ != fail_at) return;
    // Cancelled before the throw, so whoever catches the error already finds the token cancelled.
    if (cancel_on_failure) cancel_on_failure->cancel();
    std::rethrow_exception(error());
  }
  std::atomic<std::size_t> attempts_{0};
};

struct PlanningFixture : ToolRoadFixture {
  std::shared_ptr<FailingCallLlm> llm = std::make_shared<FailingCallLlm>();
  std::shared_ptr<ScriptedDelegationTool> task_tool = std::make_shared<ScriptedDelegationTool>("task");
  std::shared_ptr<ScriptedDelegationTool> parallel_tool =
      std::make_shared<ScriptedDelegationTool>("parallel_task");
  std::shared_ptr<PlanningHooks> hooks = std::make_shared<PlanningHooks>();
  std::shared_ptr<log::CaptureSink> logs = std::make_shared<log::CaptureSink>();
  // Must stay below logs: members are initialised in declaration order, and the guard is built
  // from that pointer.
  log::ScopedSink log_guard{logs};
  AgentLoop loop;
  async::CancellationToken cancel;
  EventChannel channel;

  PlanningFixture() {
    executor->register_dynamic_tool_with_shadow(task_tool);
    executor->register_dynamic_tool_with_shadow(parallel_tool);
    loop.llm_client = llm;
    loop.tool_executor = executor;
    loop.tool_context = std::make_shared<const tools::ToolContext>(context());
    loop.config.clock = clock;
    loop.config.permission_checker = std::make_shared<testing::AllowAllPermissions>();
    loop.config.circuit_breaker_threshold = 1;  // a failed model call fails the turn at once
  }

  // The text of the last user message of every model call, in order.
  std::vector<std::string> prompts_seen() const {
    std::vector<std::string> out;
    for (const auto& call : llm->calls()) {
      // Stays empty when a call has no user message, so entry i still belongs to call i. Later
      // user messages overwrite earlier ones.
      std::string last;
      for (const auto& m : call.messages) {
        if (m.role == "user") last = m.text();
      }
      out.push_back(last);
    }
    return out;
  }
  // The events of the run that belong to planning, by tag.
  std::vector<std::string> planning_tags() {
    // A tag missing from this list is silently dropped, so a test for a new planning event has to
    // add its tag here first. Order and repeats are kept, which lets a test compare the whole
    // sequence.
    static const std::vector<std::string> kinds = {
        "planning_start", "goal_extracted", "planning_end",  "task_updated", "step_start",
        "step_end",       "goal_progress",  "goal_achieved", "agent_end",    "error"};
    std::vector<std::string> out;
    for (const auto& e : channel.drain()) {
      const std::string tag(e.tag());
      if (std::find(kinds.begin(), kinds.end(), tag) != kinds.end()) out.push_back(tag);
    }
    return out;
  }
  std::vector<std::string> log_messages(log::Level level) const {
    std::vector<std::string> out;
    for (const auto& e : logs->events()) {
      // Matches the exact level only; asking for one level does not bring in more severe messages.
      if (e.level == level) out.push_back(e.message);
    }
    return out;
  }
};

}  // namespace nyx::agent::test

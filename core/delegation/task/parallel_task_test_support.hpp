/*
 * Lets a test steer what a child's model call returns, when it returns and how time passes. In
 * RoutedLlmClient plain and streamed calls take the same path: choose a reply under the lock,
 * count the call in, wait at the gate if held, then hand over to a fresh ScriptedLlmClient loaded
 * with one reply. The counters are atomic, so a test can read them while calls are in flight.
 * CountingClock forwards to a manual clock and adds a counter.
 */
#pragma once

// Test support for fan-outs: a model whose answer depends on the task's
// prompt, since side-by-side children call it in no fixed order, and a
// clock that counts the waits started on it.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "async/clock.hpp"
#include "async/semaphore.hpp"
#include "testing/llm/scripted_llm_client.hpp"

namespace nyx::tools::task::test {

using nyx::testing::ScriptedLlmClient;

// Each call goes to the first route whose key its user messages contain and
// gets that route's current reply (an answer "done" when none matches). A
// held call first waits for one permit of `gate`. Counts calls in flight.
class RoutedLlmClient final : public llm::LlmClient {
 public:
  // take() turns each value into one scripted reply; Hang does not use the route's text.
  enum class Behaviour { Answer, Fail, Hang };
  struct Route {
    Behaviour behaviour = Behaviour::Answer;
    std::string text;  // the answer, or the failure
    // Takes effect only when a gate is set; without one the call goes straight on.
    bool held = false;
  };

  // A known key is replaced in place and keeps its rank, which matters because the first match
  // wins. A prompt with "task 10" also contains "task 1", so the longer key has to be added first.
  // Calls that already chose a route keep their copy of the old one.
  void route(std::string key, Route route) {
    std::lock_guard lock(mu_);
    for (auto& [k, r] : routes_) {
      if (k == key) {
        r = std::move(route);
        return;
      }
    }
    routes_.emplace_back(std::move(key), std::move(route));
  }
  // Written without the lock, so set the gate before the first call starts.
  void set_gate(std::shared_ptr<async::Semaphore> gate) { gate_ = std::move(gate); }

  // Counts belong to the key, so they go on when its route is replaced. Calls that match no route
  // show up in arrivals() alone.
  std::size_t calls_for(const std::string& key) const {
    std::lock_guard lock(mu_);
    auto it = counts_.find(key);
    return it == counts_.end() ? 0 : it->second;
  }
  std::size_t arrivals() const { return arrivals_.load(); }
  std::size_t active() const { return active_.load(); }
  // The highest number of calls in flight at one moment so far; it does not go down, so a test can
  // check a width limit after the run.
  std::size_t max_active() const { return max_active_.load(); }

  // Not a coroutine itself: plain() takes the messages by value, so they are copied into its frame
  // at the call. A coroutine holding the caller's reference could outlive the vector it refers to.
  boost::asio::awaitable<llm::LlmResponse> complete(const std::vector<llm::Message>& messages,
                                                    std::optional<std::string> system_prompt,
                                                    std::vector<llm::ToolDefinition> tools) override {
    return plain(messages, std::move(system_prompt), std::move(tools));
  }
  boost::asio::awaitable<llm::StreamReceiver> complete_streaming(const std::vector<llm::Message>& messages,
                                                                 std::optional<std::string> system_prompt,
                                                                 std::vector<llm::ToolDefinition> tools,
                                                                 async::CancellationToken cancel) override {
    return streaming(messages, std::move(system_prompt), std::move(tools), std::move(cancel));
  }
  llm::StructuredSupport native_structured_support() const override { return llm::StructuredSupport::Native; }
  // The structured directive is ignored: the reply is the route's text as given, so a test has to
  // supply text of the wanted shape.
  boost::asio::awaitable<llm::LlmResponse> complete_structured(
      const std::vector<llm::Message>& messages, std::optional<std::string> system_prompt,
      std::vector<llm::ToolDefinition> tools, llm::structured::StructuredDirective) override {
    return plain(messages, std::move(system_prompt), std::move(tools));
  }
  boost::asio::awaitable<llm::StreamReceiver> complete_streaming_structured(
      const std::vector<llm::Message>& messages, std::optional<std::string> system_prompt,
      std::vector<llm::ToolDefinition> tools, llm::structured::StructuredDirective,
      async::CancellationToken cancel) override {
    return streaming(messages, std::move(system_prompt), std::move(tools), std::move(cancel));
  }

 private:
  // System prompts and the model's own turns play no part in routing. The texts are joined without
  // a separator, so "ab" followed by "cd" also matches the key "bc".
  static std::string user_text(const std::vector<llm::Message>& messages) {
    std::string out;
    for (const auto& m : messages)
      if (m.role == "user") out += m.text();
    return out;
  }

  // Counts the call and gives a one-reply script for it.
  std::shared_ptr<ScriptedLlmClient> take(const std::vector<llm::Message>& messages, bool& held) {
    const std::string text = user_text(messages);
    Route chosen{Behaviour::Answer, "done", false};
    std::lock_guard lock(mu_);
    for (const auto& [key, r] : routes_) {
      if (text.find(key) != std::string::npos) {
        // Copied under the lock, so a later route() call cannot change the reply while the script
        // is being built.
        chosen = r;
        ++counts_[key];
        break;
      }
    }
    held = chosen.held && gate_;
    auto script = std::make_shared<ScriptedLlmClient>();
    switch (chosen.behaviour) {
      case Behaviour::Answer: script->push_text(chosen.text); break;
      case Behaviour::Fail: script->push_error(chosen.text); break;
      case Behaviour::Hang: script->push(ScriptedLlmClient::Reply::hang()); break;
    }
    return script;
  }

  // Counting down in a destructor covers a normal return, an exception and a coroutine frame
  // destroyed while suspended. A copy would count down twice; enter() returns it as a temporary,
  // which C++17 builds in place.
  struct Leave {
    std::atomic<std::size_t>& active;
    ~Leave() { --active; }
  };

  // Counts a call in; it stays active until the guard goes.
  [[nodiscard]] Leave enter() {
    ++arrivals_;
    const std::size_t now = ++active_;
    std::size_t seen = max_active_.load();
    // A failed exchange reloads `seen`, so the loop ends once the value is stored or another call
    // has stored one at least as high. With now = 3 and seen = 2, a rival's 4 makes seen 4 and
    // nothing is written.
    while (now > seen && !max_active_.compare_exchange_weak(seen, now)) {
    }
    return Leave{active_};
  }

  boost::asio::awaitable<void> wait_at_gate(bool held) {
    if (!held) co_return;
    auto permit = co_await gate_->acquire();
    // The permit is used up rather than given back, so one permit lets one held call through; a
    // returned one would open the gate for the next call too.
    permit.forget();
  }

  boost::asio::awaitable<llm::LlmResponse> plain(std::vector<llm::Message> messages,
                                                 std::optional<std::string> system_prompt,
                                                 std::vector<llm::ToolDefinition> tools) {
    bool held = false;
    auto script = take(messages, held);
    // Counted in before the gate, so held calls are active while they wait and a test can watch
    // them pile up.
    const Leave leave = enter();
    co_await wait_at_gate(held);
    co_return co_await script->complete(messages, std::move(system_prompt), std::move(tools));
  }

  boost::asio::awaitable<llm::StreamReceiver> streaming(std::vector<llm::Message> messages,
                                                        std::optional<std::string> system_prompt,
                                                        std::vector<llm::ToolDefinition> tools,
                                                        async::CancellationToken cancel) {
    bool held = false;
    auto script = take(messages, held);
    // Covers the call until the receiver is handed back, not the time the caller spends reading
    // the stream.
    const Leave leave = enter();
    co_await wait_at_gate(held);
    co_return co_await script->complete_streaming(messages, std::move(system_prompt), std::move(tools),
                                                  std::move(cancel));
  }

  // Guards routes_ and counts_; the gate and the atomic counters are outside it.
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, Route>> routes_;
  std::map<std::string, std::size_t> counts_;
  std::shared_ptr<async::Semaphore> gate_;
  std::atomic<std::size_t> arrivals_{0};
  std::atomic<std::size_t> active_{0};
  std::atomic<std::size_t> max_active_{0};
};

// A manual clock that also counts every wait started on it, so a test can
// tell that a loop came back to its wait.
class CountingClock final : public async::Clock {
 public:
  TimePoint now() const override { return inner_->now(); }
  // The count goes up at the call itself, before the returned wait is awaited, because this
  // function is not a coroutine.
  boost::asio::awaitable<void> sleep_until(TimePoint deadline) override {
    ++waits_;
    return inner_->sleep_until(deadline);
  }
  std::size_t waits() const { return waits_.load(); }
  // The same clock that now() reads, so moving it here moves the time seen by the code under test.
  async::ManualClock& manual() { return *inner_; }

 private:
  std::shared_ptr<async::ManualClock> inner_ = std::make_shared<async::ManualClock>();
  std::atomic<std::size_t> waits_{0};
};

}  // namespace nyx::tools::task::test

#pragma once

// What one JavaScript StateGraphRuntime holds: a graph runtime behind a lock
// that is poisoned for good when an unexpected exception leaves it held.
// Plain C++, free of Node headers.

#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/state_graph/graph.hpp"
#include "core/state_graph/replay_error.hpp"
#include "core/state_graph/runtime.hpp"
#include "core/state_graph/runtime_error.hpp"
#include "sdk/node/js_failure.hpp"

namespace nyx::node {

// A failure of the class: "GenericFailure" with the text alone, untagged.
[[noreturn]] void throw_state_graph_failure(std::string text);

class JsStateGraphRuntime {
 public:
  explicit JsStateGraphRuntime(state_graph::GraphRuntime runtime) : runtime_(std::move(runtime)) {}
  JsStateGraphRuntime(const JsStateGraphRuntime&) = delete;
  JsStateGraphRuntime& operator=(const JsStateGraphRuntime&) = delete;

  // Runs `body` alone against the runtime. The runtime's own errors pass
  // through and leave the lock usable; anything else that unwinds through it
  // may have left the runtime half changed, so every later call is refused
  // with "state graph runtime lock poisoned".
  template <class F>
  auto lock(F body) -> decltype(body(std::declval<state_graph::GraphRuntime&>())) {
    std::lock_guard<std::mutex> held(mutex_);
    if (poisoned_) throw_state_graph_failure("state graph runtime lock poisoned");
    try {
      return body(runtime_);
    } catch (const state_graph::RuntimeError&) {
      throw;
    } catch (const state_graph::ReplayError&) {
      throw;
    } catch (const JsException&) {
      throw;  // the class's own refusals (a text it cannot write)
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  bool poisoned() const {
    std::lock_guard<std::mutex> held(mutex_);
    return poisoned_;
  }

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  state_graph::GraphRuntime runtime_;
};

// The members' work, without JavaScript values: each takes and gives texts.
namespace state_graph_members {

std::string branch_id(JsStateGraphRuntime& rt);
// Refuses a version above the largest signed 64-bit value.
std::int64_t version(JsStateGraphRuntime& rt);
std::string graph_json(JsStateGraphRuntime& rt);
std::string events_json(JsStateGraphRuntime& rt);
std::string emit_custom(JsStateGraphRuntime& rt, std::string name, std::string_view payload);
std::string run_goal(JsStateGraphRuntime& rt, std::string goal);
bool propose_patch(JsStateGraphRuntime& rt, std::string_view patch);
state_graph::GraphRuntime fork_at(JsStateGraphRuntime& rt, std::int64_t sequence);
state_graph::GraphRuntime restore(std::string_view events);
// The first lock is let go before the second is taken: `other` may be `rt`.
std::string diff_json(JsStateGraphRuntime& rt, JsStateGraphRuntime& other);

}  // namespace state_graph_members

}  // namespace nyx::node

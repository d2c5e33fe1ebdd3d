/*
 * Turns a host's JSON answer into a step and waits for that answer with a time limit. The wait
 * races the channel against the clock, and an answer that arrives goes through the reader, which
 * looks members up under two spellings and checks their types. A missing required text voids the
 * answer, while a bad step limit is just dropped.
 */
#include "core/orchestration/host_stage_answer.hpp"

#include <cstdint>
#include <string_view>

#include "async/timeout.hpp"

namespace nyx::orchestration {
namespace {

const json::Value* host_answer_member(const json::Value& object, std::string_view camel,
                                      std::string_view snake) {
  for (std::string_view name : {camel, snake}) {
    auto it = object.find(name);
    // A null counts as absent, so a null "taskId" still lets "task_id" be used. The pointer refers
    // into the object and is valid as long as that is.
    if (it != object.end() && !it->is_null()) return &*it;
  }
  return nullptr;
}

std::optional<std::string> host_answer_text(const json::Value& object, std::string_view camel,
                                            std::string_view snake) {
  const json::Value* v = host_answer_member(object, camel, snake);
  // A first spelling with the wrong type is not skipped: "taskId": 1 beside a good "task_id" gives
  // nothing.
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// A host's number arrives as an integer or, from JavaScript, as a double
// with an integral value; anything else leaves the limit unset.
std::optional<std::uint64_t> host_answer_step_count(const json::Value& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n >= 0) return static_cast<std::uint64_t>(n);
    return std::nullopt;
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // The range is checked before the cast, because converting an out-of-range double to an
    // integer is undefined. 5.0 passes as 5, 5.5 fails the round trip, and NaN fails the first
    // comparison.
    if (d >= 0 && d < 18446744073709551616.0 && d == static_cast<double>(static_cast<std::uint64_t>(d))) {
      return static_cast<std::uint64_t>(d);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<AgentStepSpec> step_spec_from_host_answer(const json::Value& answer) {
  if (!answer.is_object()) return std::nullopt;
  auto task_id = host_answer_text(answer, "taskId", "task_id");
  auto agent = host_answer_text(answer, "agent", "agent");
  auto prompt = host_answer_text(answer, "prompt", "prompt");
  if (!task_id || !agent || !prompt) return std::nullopt;
  AgentStepSpec spec;
  spec.task_id = std::move(*task_id);
  spec.agent = std::move(*agent);
  spec.prompt = std::move(*prompt);
  spec.description = host_answer_text(answer, "description", "description").value_or("");
  if (const json::Value* steps = host_answer_member(answer, "maxSteps", "max_steps"))
    spec.max_steps = host_answer_step_count(*steps);
  return spec;
}

async::Awaitable<std::optional<AgentStepSpec>> await_host_stage_answer(
    async::oneshot::Receiver<json::Value> answer, std::shared_ptr<async::Clock> clock,
    async::Clock::Duration timeout) {
  auto receiving = answer.recv();
  auto timed = co_await async::with_timeout(std::move(clock), timeout, std::move(receiving));
  // Two layers: the outer one is empty after a timeout, the inner one when the sender was dropped.
  // The outer must be tested first.
  if (!timed || !*timed) co_return std::nullopt;
  co_return step_spec_from_host_answer(**timed);
}

}  // namespace nyx::orchestration

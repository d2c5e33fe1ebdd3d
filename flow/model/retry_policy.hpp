#pragma once

#include <cstdint>
#include <string_view>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"

namespace nyx::flow {

// What happens to the run once a step has used up its attempts.
enum class StepFailureAction : std::uint8_t { fail_run, continue_workflow };

// "fail_run", "continue_workflow".
std::string_view to_string(StepFailureAction action);

// How often a step is attempted and how long to wait between attempts.
struct RetryPolicy {
  std::uint32_t max_attempts = 3;  // the engine counts 0 as 1
  std::uint64_t delay_ms = 0;      // 0: the retry is due at once
  StepFailureAction on_exhausted = StepFailureAction::fail_run;

  // {"max_attempts","delay_ms"} plus "on_exhausted" only when it is not
  // fail_run: the default policy is {"max_attempts":3,"delay_ms":0}.
  void to_json(json::Writer& w) const;
  json::Value to_value() const;
  // "max_attempts" and "delay_ms" required, "on_exhausted" fail_run when
  // absent; unknown keys ignored.
  static RetryPolicy from_json(const json::Value& v);

  friend bool operator==(const RetryPolicy&, const RetryPolicy&) = default;
};

}  // namespace nyx::flow

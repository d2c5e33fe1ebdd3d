#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"
#include "flow/model/flow_time.hpp"
#include "flow/model/retry_policy.hpp"
#include "flow/model/workflow_spec.hpp"

namespace nyx::flow {

// One event of a run's append-only log.
class FlowEvent {
 public:
  struct RunCreated {
    WorkflowSpec spec;
    json::Value input;
    friend bool operator==(const RunCreated&, const RunCreated&) = default;
  };
  struct RunStarted {
    friend bool operator==(const RunStarted&, const RunStarted&) = default;
  };
  struct RunCompleted {
    json::Value output;
    friend bool operator==(const RunCompleted&, const RunCompleted&) = default;
  };
  struct RunFailed {
    std::string error;
    friend bool operator==(const RunFailed&, const RunFailed&) = default;
  };
  struct RunCancelled {
    std::optional<std::string> reason;
    friend bool operator==(const RunCancelled&, const RunCancelled&) = default;
  };
  struct StepCreated {
    std::string step_id;
    std::string step_name;
    json::Value input;
    RetryPolicy retry;
    friend bool operator==(const StepCreated&, const StepCreated&) = default;
  };
  struct StepStarted {
    std::string step_id;
    std::uint32_t attempt = 0;
    friend bool operator==(const StepStarted&, const StepStarted&) = default;
  };
  struct StepCompleted {
    std::string step_id;
    json::Value output;
    friend bool operator==(const StepCompleted&, const StepCompleted&) = default;
  };
  struct StepRetrying {
    std::string step_id;
    std::uint32_t attempt = 0;
    std::string error;
    std::optional<FlowTime> retry_after;  // absent: due at once
    friend bool operator==(const StepRetrying&, const StepRetrying&) = default;
  };
  struct StepFailed {
    std::string step_id;
    std::uint32_t attempt = 0;
    std::string error;
    friend bool operator==(const StepFailed&, const StepFailed&) = default;
  };
  struct WaitCreated {
    std::string wait_id;
    FlowTime resume_at;
    friend bool operator==(const WaitCreated&, const WaitCreated&) = default;
  };
  struct WaitCompleted {
    std::string wait_id;
    friend bool operator==(const WaitCompleted&, const WaitCompleted&) = default;
  };
  struct HookCreated {
    std::string hook_id;
    std::string token;
    json::Value metadata;
    friend bool operator==(const HookCreated&, const HookCreated&) = default;
  };
  struct HookReceived {
    std::string hook_id;
    json::Value payload;
    friend bool operator==(const HookReceived&, const HookReceived&) = default;
  };
  struct HookDisposed {
    std::string hook_id;
    friend bool operator==(const HookDisposed&, const HookDisposed&) = default;
  };

  // In kind order: the index is the kind's position.
  using Variant = std::variant<RunCreated, RunStarted, RunCompleted, RunFailed, RunCancelled, StepCreated,
                               StepStarted, StepCompleted, StepRetrying, StepFailed, WaitCreated,
                               WaitCompleted, HookCreated, HookReceived, HookDisposed>;

  template <class T>
  requires std::constructible_from<Variant, T> FlowEvent(T event)
      : event_(std::move(event)) {}  // NOLINT(google-explicit-constructor)

  const Variant& variant() const { return event_; }
  Variant& variant() { return event_; }
  std::size_t kind() const { return event_.index(); }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&event_);
  }
  template <class T>
  T* get_if() {
    return std::get_if<T>(&event_);
  }

  // The JSON "type": "run_created", "step_retrying", ...
  std::string_view type_name() const;
  // "flow.run.created", "flow.step.retrying", ...: how messages name events.
  std::string_view dotted_name() const;

  // Compact text: "type" first, then the kind's fields in declared order;
  // absent optional fields are written as null.
  void to_json(json::Writer& w) const;
  json::Value to_value() const;
  // Tagged by "type"; unknown keys ignored. `reason` and `retry_after` may be
  // absent or null, `retry` defaults to the default policy; every other field
  // is required.
  static FlowEvent from_json(const json::Value& v);

  friend bool operator==(const FlowEvent&, const FlowEvent&) = default;

 private:
  Variant event_;
};

// An event as it stands in a run's log.
struct FlowEventEnvelope {
  std::string run_id;
  std::uint64_t sequence = 0;  // from 1, without gaps
  std::string event_id;        // a version 4 UUID, lower-case hyphenated
  FlowTime timestamp;
  FlowEvent event;

  // {"run_id","sequence","event_id","timestamp","event"}: one line of a log
  // file, without its line feed.
  void to_json(json::Writer& w) const;
  std::string to_line() const;
  json::Value to_value() const;
  // All five keys required, others ignored.
  static FlowEventEnvelope from_json(const json::Value& v);
  // Reads a log line from its text, as from_json reads a value; every failure,
  // a missing or mistyped field too, carries " at line {} column {}" naming
  // where reading stopped. Throws json::Error.
  static FlowEventEnvelope from_line(std::string_view text);

  friend bool operator==(const FlowEventEnvelope&, const FlowEventEnvelope&) = default;
};

// The lower-case hyphenated form of a UUID given hyphenated or as 32 hex
// digits, in either case; nullopt for anything else.
std::optional<std::string> normalize_uuid(std::string_view text);

}  // namespace nyx::flow

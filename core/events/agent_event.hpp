#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"
#include "core/events/agent_event_kinds.hpp"

namespace nyx::events {

// Everything a run reports while it works. A plain value: copies are deep.
class AgentEvent {
 public:
  using Variant =
      std::variant<Start, AgentModeChanged, TurnStart, TextDelta, ReasoningDelta, ToolStart, ToolInputDelta,
                   ToolExecutionStart, ToolEnd, ToolOutputDelta, TurnEnd, End, Error, ConfirmationRequired,
                   ConfirmationReceived, ConfirmationTimeout, ExternalTaskPending, ExternalTaskCompleted,
                   PermissionDenied, ContextResolving, ContextResolved, CommandDeadLettered, CommandRetry,
                   QueueAlert, TaskUpdated, MemoryStored, MemoryRecalled, MemoriesSearched, MemoryCleared,
                   SubagentStart, SubagentProgress, SubagentEnd, PlanningStart, PlanningEnd, StepStart,
                   StepEnd, GoalExtracted, GoalProgress, GoalAchieved, ContextCompacted, PersistenceFailed,
                   BudgetThresholdHit, PassivationRequested, PeerInvocation>;
  static constexpr std::size_t kKindCount = std::variant_size_v<Variant>;

  template <class K>
  requires std::constructible_from<Variant, K> AgentEvent(K kind) : kind_(std::move(kind)) {}
  // Out of line, with ==: the variant's copy, move and destruction over 44 kinds are
  // compiled once, in agent_event.cpp, not in every file that passes events.
  AgentEvent(const AgentEvent&);
  AgentEvent(AgentEvent&&) noexcept;
  AgentEvent& operator=(const AgentEvent&);
  AgentEvent& operator=(AgentEvent&&) noexcept;
  ~AgentEvent();

  const Variant& variant() const { return kind_; }
  template <class K>
  const K* get_if() const {
    return std::get_if<K>(&kind_);
  }

  // The kind's index in the fixed order, its "type" tag and its variant name.
  std::size_t index() const { return kind_.index(); }
  std::string_view tag() const;
  std::string_view variant_name() const;

  // {"type": tag, then the kind's fields in declared order}. An optional
  // field is left out or written as null when absent, as its table says;
  // a non-finite float is written as null.
  void to_json(json::Writer& w) const;
  std::string to_compact_json() const;
  // to_compact_json().size(), counted without writing the text.
  std::size_t compact_json_size() const;
  std::string to_pretty_json() const;  // the compact text plus line breaks and indentation
  // The same members as a generic value (keys in byte order, floats widened).
  json::Value to_value() const;

  // An object with "type" anywhere, or an array of the tag followed by the
  // fields in order (trailing fields marked may_end_array may be left off).
  // The first error is thrown as a json::Error.
  static AgentEvent from_json(const json::Value& v);
  static AgentEvent from_json(json::Value&& v);
  // Parses strictly (a key given twice anywhere is refused), within the JSON
  // layer's nesting limit.
  static AgentEvent from_text(std::string_view text);

  friend bool operator==(const AgentEvent&, const AgentEvent&);

 private:
  Variant kind_;
};

// The 44 tags in the fixed order.
extern const std::array<std::string_view, AgentEvent::kKindCount> kAgentEventTags;

}  // namespace nyx::events

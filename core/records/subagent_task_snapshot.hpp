#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"
#include "core/records/subagent_progress_entry.hpp"
#include "core/records/subagent_status.hpp"
#include "core/records/tool_source_anchor.hpp"

namespace nyx::subagent_task_tracker {

// The record of one delegated task, as the session stores it and hosts see it.
struct SubagentTaskSnapshot {
  std::string task_id;
  std::string parent_session_id;  // empty when not given
  std::string child_session_id;
  std::string agent;
  std::string description;
  SubagentStatus status = SubagentStatus::Running;
  std::uint64_t started_ms = 0;
  std::uint64_t updated_ms = 0;
  std::optional<std::uint64_t> finished_ms;
  std::optional<std::string> output;
  std::optional<bool> success;
  std::vector<orchestration::ToolSourceAnchor> source_anchors;
  std::vector<SubagentProgressEntry> progress;  // oldest first

  // Keys in field order; the three optional fields left out when absent,
  // `source_anchors` when empty; `progress` always written.
  void to_json(json::Writer& w) const;
  std::string to_compact_json() const;
  // Every key but the optional ones and `source_anchors` required; null
  // reads as absent for the optional ones; unknown keys are skipped.
  static SubagentTaskSnapshot from_json(const json::Value& v);

  friend bool operator==(const SubagentTaskSnapshot&, const SubagentTaskSnapshot&) = default;
};

}  // namespace nyx::subagent_task_tracker

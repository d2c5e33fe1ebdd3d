#pragma once

#include <cstdint>
#include <string>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"

namespace nyx::subagent_task_tracker {

// One progress report of a running delegated task.
struct SubagentProgressEntry {
  std::uint64_t timestamp_ms = 0;  // when the tracker recorded it
  std::string status;              // the report's own free text
  json::Value metadata;            // any value, null included

  // Keys in field order; all three required when read (metadata may be null).
  void to_json(json::Writer& w) const;
  static SubagentProgressEntry from_json(const json::Value& v);

  friend bool operator==(const SubagentProgressEntry&, const SubagentProgressEntry&) = default;
};

}  // namespace nyx::subagent_task_tracker

#pragma once

#include <string>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"

namespace nyx::store {

// Stand-in for the delegated-task tracker's record until the tracker exists:
// the two fields a snapshot check reads, and the record as it came, so that
// stores keep and give back every member of it.
struct SubagentTaskSnapshotStandIn {
  std::string task_id;
  std::string parent_session_id;  // empty when the task has no parent session
  json::Value record = json::Value::object();

  // The record with task_id and parent_session_id set to the fields.
  void to_json(json::Writer& w) const;
  // An object with a task_id; a missing parent_session_id reads as empty.
  static SubagentTaskSnapshotStandIn from_json(const json::Value& v);

  friend bool operator==(const SubagentTaskSnapshotStandIn&, const SubagentTaskSnapshotStandIn&) = default;
};

}  // namespace nyx::store

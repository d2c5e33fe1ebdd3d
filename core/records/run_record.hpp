#pragma once

#include <vector>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"
#include "core/records/run_event_record.hpp"
#include "core/records/run_snapshot.hpp"

namespace nyx::runs {

// A run with its retained events, oldest first: the unit in which runs are
// persisted.
struct RunRecord {
  RunSnapshot snapshot;
  std::vector<RunEventRecord> events;

  // {"snapshot", "events"}; no events is an empty array.
  void to_json(json::Writer& w) const;
  // An object (both required) or an array of the two values.
  static RunRecord from_json(const json::Value& v);

  friend bool operator==(const RunRecord&, const RunRecord&) = default;
};

}  // namespace nyx::runs

/*
 * Reads a task record by checking two fields and keeping the whole JSON value beside them, then
 * writes that value back with the two fields laid over it. Members this code does not know thus
 * survive a load and save.
 */
#include "core/store/subagent_task_snapshot_stand_in.hpp"

#include "base/json/error.hpp"
#include "base/json/record_reader.hpp"

namespace nyx::store {
namespace {
constexpr std::string_view kStandInFields[] = {"task_id", "parent_session_id"};

// Members given twice that are none of the two fields are skipped, as every
// reader skips them.
void drop_repeat_marks(json::Value& v) {
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end();) {
      if (json::is_repeat_mark(*it)) {
        // erase returns the next member, so the iterator must not be advanced as well.
        it = v.erase(it);
      } else {
        drop_repeat_marks(*it);
        ++it;
      }
    }
  } else if (v.is_array()) {
    for (auto& item : v) drop_repeat_marks(item);
  }
}
}  // namespace

void SubagentTaskSnapshotStandIn::to_json(json::Writer& w) const {
  json::Value out = record;
  // The typed fields win over the kept record, so a change to them reaches the output.
  out["task_id"] = task_id;
  out["parent_session_id"] = parent_session_id;
  w.value(out);
}

SubagentTaskSnapshotStandIn SubagentTaskSnapshotStandIn::from_json(const json::Value& v) {
  if (!v.is_object()) throw json::invalid_type(v, "struct SubagentTaskSnapshot");
  json::RecordReader r(v, "struct SubagentTaskSnapshot", kStandInFields);
  SubagentTaskSnapshotStandIn t;
  t.task_id = r.required<std::string>("task_id");
  t.parent_session_id = r.defaulted<std::string>("parent_session_id", "");
  // The reader above has seen the value with its repeat marks; only this kept copy is stripped.
  t.record = v;
  drop_repeat_marks(t.record);
  return t;
}

}  // namespace nyx::store

/*
 * Defines the vocabulary of the event log: a plain struct for each kind of event, a variant that
 * holds one of them, and the record that wraps an event with its place in the log, its branch,
 * state versions and hashes. A kind is known by its index in the variant, and the tag table is
 * read with the same index, so the two lists must change together. Equality is by content: kinds
 * that hold a Value directly compare it with same_json, the others use the defaulted comparison.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/state_graph/types.hpp"

namespace nyx::state_graph {

namespace ev {

struct GoalCreated {
  std::string goal;
  friend bool operator==(const GoalCreated&, const GoalCreated&) = default;
};
struct ObjectCreated {
  std::string id;
  std::string object_type;
  Value data;
  // Written out because a defaulted comparison would use Value's own equality instead of
  // same_json. A field added to the struct has to be added here by hand as well.
  friend bool operator==(const ObjectCreated& a, const ObjectCreated& b) {
    return a.id == b.id && a.object_type == b.object_type && same_json(a.data, b.data);
  }
};
// Carries no object type. Whoever needs it must look the id up in a graph, as the event filter
// does.
struct ObjectUpdated {
  std::string id;
  std::uint64_t version = 0;
  Value data;
  friend bool operator==(const ObjectUpdated& a, const ObjectUpdated& b) {
    return a.id == b.id && a.version == b.version && same_json(a.data, b.data);
  }
};
// With neither type nor data here, a filter that lists object types does not match a removal.
struct ObjectRemoved {
  std::string id;
  std::uint64_t version = 0;
  friend bool operator==(const ObjectRemoved&, const ObjectRemoved&) = default;
};
struct RelationCreated {
  std::string id;
  std::string relation_type;
  std::string source;
  std::string target;
  Value data;
  friend bool operator==(const RelationCreated& a, const RelationCreated& b) {
    return a.id == b.id && a.relation_type == b.relation_type && a.source == b.source &&
           a.target == b.target && same_json(a.data, b.data);
  }
};
struct RelationUpdated {
  std::string id;
  std::uint64_t version = 0;
  Value data;
  friend bool operator==(const RelationUpdated& a, const RelationUpdated& b) {
    return a.id == b.id && a.version == b.version && same_json(a.data, b.data);
  }
};
struct RelationRemoved {
  std::string id;
  std::uint64_t version = 0;
  friend bool operator==(const RelationRemoved&, const RelationRemoved&) = default;
};
// Only the proposal holds the operations. The applied and rejected events carry just the patch id,
// so their content has to be found through the proposal with the same id.
struct PatchProposed {
  std::string patch_id;
  GraphPatch patch;
  friend bool operator==(const PatchProposed&, const PatchProposed&) = default;
};
struct PatchApplied {
  std::string patch_id;
  friend bool operator==(const PatchApplied&, const PatchApplied&) = default;
};
struct PatchRejected {
  std::string patch_id;
  std::string reason;
  friend bool operator==(const PatchRejected&, const PatchRejected&) = default;
};
struct BehaviorStarted {
  std::string name;
  friend bool operator==(const BehaviorStarted&, const BehaviorStarted&) = default;
};
struct BehaviorCompleted {
  std::string name;
  friend bool operator==(const BehaviorCompleted&, const BehaviorCompleted&) = default;
};
struct BehaviorFailed {
  std::string name;
  std::string error;
  friend bool operator==(const BehaviorFailed&, const BehaviorFailed&) = default;
};
struct BranchForked {
  std::string parent_branch_id;
  std::uint64_t fork_sequence = 0;
  friend bool operator==(const BranchForked&, const BranchForked&) = default;
};
// `source` and `stream_id` together name the stream. `sequence` counts within that stream and is
// unrelated to the sequence of the record that holds the event.
struct ExternalEventObserved {
  std::string source;
  std::string stream_id;
  std::uint64_t sequence = 0;
  std::string event_id;
  std::string name;
  Value payload;
  friend bool operator==(const ExternalEventObserved& a, const ExternalEventObserved& b) {
    return a.source == b.source && a.stream_id == b.stream_id && a.sequence == b.sequence &&
           a.event_id == b.event_id && a.name == b.name && same_json(a.payload, b.payload);
  }
};
// The name also serves as the event's dotted name in filters, so a custom event named
// "goal.created" passes a filter for that name.
struct Custom {
  std::string name;
  Value payload;
  friend bool operator==(const Custom& a, const Custom& b) {
    return a.name == b.name && same_json(a.payload, b.payload);
  }
};

}  // namespace ev

// Everything the graph runtime records; the alternative's index is the kind
// number, the order in which readers list the tags.
using GraphEvent =
    std::variant<ev::GoalCreated, ev::ObjectCreated, ev::ObjectUpdated, ev::ObjectRemoved,
                 ev::RelationCreated, ev::RelationUpdated, ev::RelationRemoved, ev::PatchProposed,
                 ev::PatchApplied, ev::PatchRejected, ev::BehaviorStarted, ev::BehaviorCompleted,
                 ev::BehaviorFailed, ev::BranchForked, ev::ExternalEventObserved, ev::Custom>;

// Indexed by GraphEvent::index(): PatchProposed is alternative 7 and entry 7 is "patch_proposed".
// An alternative inserted in the middle shifts all later ones, so its tag must go in at the same
// position.
inline constexpr std::string_view kEventTags[] = {
    "goal_created",     "object_created",   "object_updated",          "object_removed",
    "relation_created", "relation_updated", "relation_removed",        "patch_proposed",
    "patch_applied",    "patch_rejected",   "behavior_started",        "behavior_completed",
    "behavior_failed",  "branch_forked",    "external_event_observed", "custom"};

// {"type":…, then the kind's fields in declared order}
void append_event_json(std::string& out, const GraphEvent& event);
// The same members as a value tree: keys in ascending order, "type" included.
Value event_to_value(const GraphEvent& event);

struct GraphEventRecord {
  std::uint32_t schema_version = 2;
  std::string id;
  std::uint64_t sequence = 0;
  std::uint64_t timestamp_ms = 0;
  std::string branch_id;
  // Unset and empty are different states: an unset id is omitted from the JSON, an empty one is
  // written as "".
  std::optional<std::string> causation_id;
  std::optional<std::string> correlation_id;
  std::uint64_t state_version_before = 0;
  std::uint64_t state_version_after = 0;
  std::string state_hash_after;
  std::optional<std::string> previous_record_hash;
  std::string record_hash;
  GraphEvent event;

  // Fields in declared order; absent optional fields are left out.
  void append_json(std::string& out) const;
  // Compares every member, timestamps and hashes included. To ask whether two records tell of the
  // same happening, compare their `event` members.
  friend bool operator==(const GraphEventRecord&, const GraphEventRecord&) = default;
};

// "[" records "," … "]"
std::string write_event_log(const std::vector<GraphEventRecord>& records);

}  // namespace nyx::state_graph

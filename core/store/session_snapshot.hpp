#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"
#include "core/records/artifact_store.hpp"
#include "core/records/run_record.hpp"
#include "core/records/subagent_task_snapshot.hpp"
#include "core/store/session_data.hpp"
#include "core/trace/trace_event.hpp"
#include "core/verification/report.hpp"

namespace nyx::store {

inline constexpr std::uint32_t kSessionSnapshotSchemaVersion = 1;

// Everything saved for one session in one versioned document: the session
// record and its side records.
struct SessionSnapshotV1 {
  std::uint32_t schema_version = kSessionSnapshotSchemaVersion;
  SessionData session;
  std::vector<tools::ToolArtifact> artifacts;  // oldest first
  std::vector<trace::TraceEvent> trace_events;
  std::vector<runs::RunRecord> run_records;
  std::vector<verification::VerificationReport> verification_reports;
  std::vector<subagent_task_tracker::SubagentTaskSnapshot> subagent_tasks;

  // Version 1, the store's artifacts oldest first, the lists as given.
  static SessionSnapshotV1 create(SessionData session, const tools::ArtifactStore& artifacts,
                                  std::vector<trace::TraceEvent> trace_events,
                                  std::vector<runs::RunRecord> run_records,
                                  std::vector<verification::VerificationReport> verification_reports,
                                  std::vector<subagent_task_tracker::SubagentTaskSnapshot> subagent_tasks);

  // Throws nyx::Error (message only) when the version is not 1, the session
  // is not `session_id`, or an invariant fails; checked in that order.
  void validate_for_session(std::string_view session_id) const;
  // Unique run ids of this session, strictly increasing retained sequences
  // covered by event_count, delegated tasks of no or this parent session.
  void validate_invariants() const;
  // Throws nyx::Error when schema_version is not 1.
  void ensure_supported_version() const;

  // A new store holding every artifact, in list order.
  tools::ArtifactStore artifact_store() const;

  void to_json(json::Writer& w) const;
  // session required; the lists default to empty. Neither the version nor the
  // relations between the parts are looked at.
  static SessionSnapshotV1 from_json(const json::Value& v);
  // Parses `text` keeping the last of a repeated key, then reads it.
  static SessionSnapshotV1 from_text(std::string_view text);

  friend bool operator==(const SessionSnapshotV1&, const SessionSnapshotV1&) = default;
};

// A store with limits raised to hold all of `artifacts` (at least the default
// limits), filled in list order so nothing is evicted.
tools::ArtifactStore artifact_store_from(const std::vector<tools::ToolArtifact>& artifacts);

}  // namespace nyx::store

/*
 * Builds, checks and stores the versioned document that holds a session with its side records.
 * Reading and checking are separate steps, so validate_for_session has to run on a parsed snapshot
 * before its parts are relied on as belonging together. The checks stop at the first problem with
 * an exception and change nothing. Artifacts travel as a plain list, taken from a store when a
 * snapshot is created and put into a new store on request.
 */
#include "core/store/session_snapshot.hpp"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

#include "base/debug/quote.hpp"
#include "base/error.hpp"
#include "base/json/parser.hpp"
#include "base/json/record_reader.hpp"

namespace nyx::store {
namespace {
constexpr std::string_view kSnapshotFields[] = {"schema_version", "session",     "artifacts",
                                                "trace_events",   "run_records", "verification_reports",
                                                "subagent_tasks"};
}  // namespace

// The session and the lists are taken by value and moved on, so a caller that moves them in pays
// for no copy. Nothing is checked here.
SessionSnapshotV1 SessionSnapshotV1::create(
    SessionData session, const tools::ArtifactStore& artifacts, std::vector<trace::TraceEvent> trace_events,
    std::vector<runs::RunRecord> run_records,
    std::vector<verification::VerificationReport> verification_reports,
    std::vector<subagent_task_tracker::SubagentTaskSnapshot> subagent_tasks) {
  SessionSnapshotV1 s;
  s.session = std::move(session);
  s.artifacts = artifacts.ordered_artifacts();
  s.trace_events = std::move(trace_events);
  s.run_records = std::move(run_records);
  s.verification_reports = std::move(verification_reports);
  s.subagent_tasks = std::move(subagent_tasks);
  return s;
}

void SessionSnapshotV1::ensure_supported_version() const {
  if (schema_version != kSessionSnapshotSchemaVersion) {
    throw Error(fmt::format("unsupported session snapshot schema version {}; expected {}", schema_version,
                            kSessionSnapshotSchemaVersion));
  }
}

void SessionSnapshotV1::validate_for_session(std::string_view session_id) const {
  ensure_supported_version();
  if (session.id != session_id) {
    throw Error(fmt::format("requested session {}, but snapshot payload belongs to session {}",
                            debug::quote(session_id), debug::quote(session.id)));
  }
  validate_invariants();
}

void SessionSnapshotV1::validate_invariants() const {
  const std::string own = debug::quote(session.id);
  // Holds views into the ids of run_records, which is not modified while the set lives.
  std::unordered_set<std::string_view> seen;
  seen.reserve(run_records.size());
  // Each run is checked to the end before the next one, so a foreign run at record 0 is reported
  // before a duplicate id at record 1.
  for (std::size_t i = 0; i < run_records.size(); ++i) {
    const auto& run = run_records[i];
    const auto& id = run.snapshot.id;
    if (!seen.insert(id).second) {
      throw Error(fmt::format("session snapshot {} contains duplicate run id {} at run record {}", own,
                              debug::quote(id), i));
    }
    if (run.snapshot.session_id != session.id) {
      throw Error(fmt::format("run {} at record {} belongs to session {}, but snapshot belongs to session {}",
                              debug::quote(id), i, debug::quote(run.snapshot.session_id), own));
    }
    const auto& events = run.events;
    // Starts at 1 to compare each event with the one before. Gaps are allowed, repeats are not: 3,
    // 5 passes, while 3, 3 fails at event 1.
    for (std::size_t k = 1; k < events.size(); ++k) {
      if (events[k].sequence <= events[k - 1].sequence) {
        throw Error(fmt::format(
            "run {} event {} has sequence {}, which is not strictly greater than previous sequence {}",
            debug::quote(id), k, events[k].sequence, events[k - 1].sequence));
      }
    }
    // Without retained events there is no sequence to cover, so any event_count passes. This also
    // keeps back() off an empty vector.
    if (events.empty()) continue;
    // The sequences are known to rise strictly by now, so the last one is the largest.
    const std::uint64_t last = events.back().sequence;
    // The smallest valid count is last + 1, which would wrap to 0 at the maximum, so this case
    // needs its own error before the comparison below.
    if (last == std::numeric_limits<std::uint64_t>::max()) {
      throw Error(fmt::format("run {} retained event sequence {} cannot be represented by event_count",
                              debug::quote(id), last));
    }
    // The count has to be above the last sequence, as numbering can start at 0: a last sequence of
    // 4 needs an event_count of 5 or more, and 4 fails.
    if (run.snapshot.event_count <= last) {
      throw Error(
          fmt::format("run {} event_count {} does not cover retained event sequence {}; expected at least {}",
                      debug::quote(id), run.snapshot.event_count, last, last + 1));
    }
  }
  for (std::size_t j = 0; j < subagent_tasks.size(); ++j) {
    const auto& task = subagent_tasks[j];
    if (!task.parent_session_id.empty() && task.parent_session_id != session.id) {
      throw Error(fmt::format(
          "subagent task {} at record {} belongs to parent session {}, but snapshot belongs to session {}",
          debug::quote(task.task_id), j, debug::quote(task.parent_session_id), own));
    }
  }
}

tools::ArtifactStore SessionSnapshotV1::artifact_store() const { return artifact_store_from(artifacts); }

tools::ArtifactStore artifact_store_from(const std::vector<tools::ToolArtifact>& artifacts) {
  std::uint64_t total = 0;
  for (const auto& a : artifacts) {
    const std::uint64_t n = a.content.size();
    // Adds without wrapping: if n exceeds the room left above total, the sum stays at the maximum.
    // A wrapped sum would be a small number and could give the store a byte limit below its
    // content.
    total = n > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                  : total + n;
  }
  // Both limits are settled before the first put: 300 artifacts give a count limit of 300, while
  // an empty list keeps the default.
  const auto store = tools::ArtifactStore::with_limits(
      std::max(artifacts.size(), tools::ArtifactStore::kDefaultMaxArtifacts),
      static_cast<std::size_t>(std::max<std::uint64_t>(total, tools::ArtifactStore::kDefaultMaxBytes)));
  // Putting oldest first gives the new store the same age order as the list. Of two artifacts with
  // one URI the later replaces the earlier.
  for (const auto& a : artifacts) store.put(a);
  return store;
}

void SessionSnapshotV1::to_json(json::Writer& w) const {
  w.begin_object()
      .field("schema_version", schema_version)
      .field("session", session)
      .field("artifacts", artifacts)
      .field("trace_events", trace_events)
      .field("run_records", run_records)
      .field("verification_reports", verification_reports)
      .field("subagent_tasks", subagent_tasks)
      .end_object();
}

SessionSnapshotV1 SessionSnapshotV1::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct SessionSnapshotV1", kSnapshotFields, json::Form::object_or_sequence);
  SessionSnapshotV1 s;
  s.schema_version = r.required<std::uint32_t>("schema_version");
  s.session = r.required<SessionData>("session");
  s.artifacts = r.defaulted<std::vector<tools::ToolArtifact>>("artifacts", {});
  s.trace_events = r.defaulted<std::vector<trace::TraceEvent>>("trace_events", {});
  s.run_records = r.defaulted<std::vector<runs::RunRecord>>("run_records", {});
  s.verification_reports =
      r.defaulted<std::vector<verification::VerificationReport>>("verification_reports", {});
  s.subagent_tasks =
      r.defaulted<std::vector<subagent_task_tracker::SubagentTaskSnapshot>>("subagent_tasks", {});
  return s;
}

SessionSnapshotV1 SessionSnapshotV1::from_text(std::string_view text) {
  return from_json(json::parse(text, {.duplicates = json::Duplicates::keep_last}));
}

}  // namespace nyx::store

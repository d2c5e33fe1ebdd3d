/*
 * Converts a loop checkpoint to and from JSON and checks that a loaded one belongs to the run and
 * session asking for it. Reading fills in defaults for three members and insists on the rest. The
 * ownership check is separate from reading, so a caller has to run it on the loaded record, either
 * as a returned text or as an exception.
 */
#include "core/records/loop_checkpoint.hpp"

#include <fmt/format.h>

#include "base/debug/quote.hpp"
#include "base/error.hpp"
#include "base/json/record_reader.hpp"

namespace nyx::persistence {

void LoopCheckpoint::to_json(json::Writer& w) const {
  w.begin_object()
      .field("schema_version", schema_version)
      .field("run_id", run_id)
      .field("session_id", session_id)
      .field("turn", turn)
      .field("messages", messages)
      .field("total_usage", total_usage)
      .field("tool_calls_count", tool_calls_count)
      .field("verification_reports", verification_reports)
      .field("convergence", convergence)
      .field("checkpoint_ms", checkpoint_ms)
      .end_object();
}

namespace {
// The keys from_json knows; a new member has to be added here, in to_json and in from_json
// together.
constexpr std::string_view kCheckpointFields[] = {
    "schema_version", "run_id",           "session_id",           "turn",        "messages",
    "total_usage",    "tool_calls_count", "verification_reports", "convergence", "checkpoint_ms"};
}

LoopCheckpoint LoopCheckpoint::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct LoopCheckpoint", kCheckpointFields);
  LoopCheckpoint c;
  // The fallback is 0, not the member's initial value of 1, so a record without a version stays
  // distinguishable from a newly built checkpoint.
  c.schema_version = r.defaulted<std::uint32_t>("schema_version", 0);
  c.run_id = r.required<std::string>("run_id");
  c.session_id = r.required<std::string>("session_id");
  c.turn = r.required<std::uint64_t>("turn");
  c.messages = r.required<std::vector<llm::Message>>("messages");
  c.total_usage = r.required<llm::TokenUsage>("total_usage");
  c.tool_calls_count = r.required<std::uint64_t>("tool_calls_count");
  c.verification_reports =
      r.defaulted<std::vector<verification::VerificationReport>>("verification_reports", {});
  c.convergence = r.defaulted<LoopConvergenceState>("convergence", {});
  c.checkpoint_ms = r.required<std::uint64_t>("checkpoint_ms");
  return c;
}

// The run is compared first, so when both ids differ only the key mismatch is reported. For a
// checkpoint of run "r" and session "s", asking with "x" and "other" names just "x" and "r". Both
// comparisons are exact, and nullopt means that both ids match.
std::optional<std::string> LoopCheckpoint::ownership_error(std::string_view requested_run,
                                                           std::string_view current_session) const {
  if (run_id != requested_run) {
    return fmt::format("loop checkpoint key mismatch: requested run {}, payload belongs to {}",
                       debug::quote(requested_run), debug::quote(run_id));
  }
  if (session_id != current_session) {
    return fmt::format(
        "loop checkpoint ownership mismatch for run {}: current session is {}, payload belongs to {}",
        debug::quote(requested_run), debug::quote(current_session), debug::quote(session_id));
  }
  return std::nullopt;
}

void LoopCheckpoint::ensure_owned_by(std::string_view requested_run, std::string_view current_session) const {
  if (auto error = ownership_error(requested_run, current_session)) throw Error(std::move(*error));
}

}  // namespace nyx::persistence

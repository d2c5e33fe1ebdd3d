/*
 * Carries the stuck-model counters into a JSON object and back. Writing emits the keys in one
 * chain of calls; reading wraps the value in a RecordReader built on the key table and then fills
 * a fresh state field by field. No key is required, so a key renamed in to_json alone would read
 * back as its default instead of failing.
 */
#include "core/records/loop_convergence_state.hpp"

#include <string_view>

#include "base/json/record_reader.hpp"

namespace nyx::persistence {

void LoopConvergenceState::to_json(json::Writer& w) const {
  w.begin_object()
      .field("parse_error_count", parse_error_count)
      .field("continuation_count", continuation_count)
      .field("reasoning_only_repair_count", reasoning_only_repair_count)
      .field("recent_tool_signatures", recent_tool_signatures)
      .optional_field("guarded_duplicate_signature", guarded_duplicate_signature)
      .field("guarded_duplicate_count", guarded_duplicate_count)
      .optional_field("last_incomplete_response_hash", last_incomplete_response_hash)
      .field("incomplete_response_stalled", incomplete_response_stalled)
      .end_object();
}

namespace {
// Has to hold the names that to_json writes and from_json asks for; a new field needs an entry
// here and a line in both functions.
constexpr std::string_view kConvergenceFields[] = {"parse_error_count",
                                                   "continuation_count",
                                                   "reasoning_only_repair_count",
                                                   "recent_tool_signatures",
                                                   "guarded_duplicate_signature",
                                                   "guarded_duplicate_count",
                                                   "last_incomplete_response_hash",
                                                   "incomplete_response_stalled"};
}

LoopConvergenceState LoopConvergenceState::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct LoopConvergenceState", kConvergenceFields);
  LoopConvergenceState s;
  // Each fallback equals the member's own initial value, so {} reads as a state equal to
  // LoopConvergenceState{}.
  s.parse_error_count = r.defaulted<std::uint32_t>("parse_error_count", 0);
  s.continuation_count = r.defaulted<std::uint32_t>("continuation_count", 0);
  s.reasoning_only_repair_count = r.defaulted<std::uint32_t>("reasoning_only_repair_count", 0);
  s.recent_tool_signatures = r.defaulted<std::vector<std::string>>("recent_tool_signatures", {});
  // Read as optional so that "no signature" stays apart from an empty one: to_json omits the key
  // for the first and writes "" for the second.
  s.guarded_duplicate_signature = r.optional<std::string>("guarded_duplicate_signature");
  s.guarded_duplicate_count = r.defaulted<std::uint32_t>("guarded_duplicate_count", 0);
  s.last_incomplete_response_hash = r.optional<std::string>("last_incomplete_response_hash");
  s.incomplete_response_stalled = r.defaulted<bool>("incomplete_response_stalled", false);
  return s;
}

}  // namespace nyx::persistence

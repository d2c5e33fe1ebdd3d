/*
 * Formats the errors that runtime operations throw, each with its kind and message. Most describe
 * a refusal by the runtime itself; replay instead wraps an error from the graph, hash or replay
 * steps. The tests compare several of these texts literally, so rewording one means changing them
 * as well.
 */
#include "core/state_graph/runtime_error.hpp"

#include <fmt/format.h>

namespace nyx::state_graph {

RuntimeError RuntimeError::replay(const ReplayError& error) {
  // The only factory to pass a third argument; for the others replay_kind() stays empty.
  return {Kind::replay, error.what(), error.kind()};
}

RuntimeError RuntimeError::behavior_already_registered(const std::string& name) {
  return {Kind::behavior_already_registered, fmt::format("behavior `{}` is already registered", name)};
}

RuntimeError RuntimeError::event_limit_exceeded(std::size_t limit) {
  // Names the limit, not the number of records that were asked for.
  return {Kind::event_limit_exceeded, fmt::format("event limit of {} exceeded", limit)};
}

RuntimeError RuntimeError::behavior_recursion_exceeded(std::size_t depth) {
  return {Kind::behavior_recursion_exceeded, fmt::format("behavior recursion depth of {} exceeded", depth)};
}

RuntimeError RuntimeError::fork_out_of_range(std::uint64_t sequence) {
  // Exclusive means the first record left out: a log of 6 can be forked at 6, keeping everything,
  // but not at 7.
  return {Kind::fork_out_of_range, fmt::format("cannot fork at exclusive sequence {}", sequence)};
}

RuntimeError RuntimeError::external_sequence_diverged(const std::string& source, const std::string& stream_id,
                                                      std::uint64_t expected, std::uint64_t got) {
  return {Kind::external_sequence_diverged,
          fmt::format("external stream `{}/{}` sequence diverged: expected {}, got {}", source, stream_id,
                      expected, got)};
}

RuntimeError RuntimeError::external_event_conflict(const std::string& source, const std::string& stream_id,
                                                   std::uint64_t sequence) {
  // Thrown for a sequence already passed, whereas external_sequence_diverged is for one ahead of
  // the stream that isn't the expected next.
  return {Kind::external_event_conflict,
          fmt::format("external stream `{}/{}` event at sequence {} conflicts with the observed event id",
                      source, stream_id, sequence)};
}

RuntimeError RuntimeError::invalid_external_projection(const std::string& reason) {
  return {Kind::invalid_external_projection, fmt::format("invalid external projection: {}", reason)};
}

}  // namespace nyx::state_graph

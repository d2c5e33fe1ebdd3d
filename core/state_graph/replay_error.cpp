/*
 * Turns a failed check into an error holding a kind to branch on and a finished message to show.
 * The factories decide nothing: the caller has found the fault and passes in the sequence,
 * versions or ids that the message names. The wording is relied on elsewhere, since the replay
 * tests compare whole messages and RuntimeError::replay carries the text over unchanged.
 */
#include "core/state_graph/replay_error.hpp"

#include <fmt/format.h>

namespace nyx::state_graph {

ReplayError ReplayError::unsupported_schema_version(std::uint32_t expected, std::uint32_t got) {
  // The parameters come as expected, then got, but the text names got first: (2, 3) gives "version
  // 3; expected 2".
  return {Kind::unsupported_schema_version,
          fmt::format("unsupported graph event schema version {}; expected {}", got, expected)};
}

ReplayError ReplayError::schema_downgraded(std::uint64_t sequence, std::uint32_t previous,
                                           std::uint32_t got) {
  // A log may go from schema 1 up to 2 but not back, so this names both sides: a 1 following a 2.
  return {Kind::schema_downgraded,
          fmt::format("graph event schema downgraded at sequence {}: previous {}, got {}", sequence, previous,
                      got)};
}

ReplayError ReplayError::sequence_diverged(std::uint64_t expected, std::uint64_t got) {
  return {Kind::sequence_diverged,
          fmt::format("event sequence diverged: expected {}, got {}", expected, got)};
}

ReplayError ReplayError::state_version_diverged(std::uint64_t sequence, std::uint64_t expected,
                                                std::uint64_t got) {
  return {Kind::state_version_diverged,
          fmt::format("state version diverged at sequence {}: expected {}, got {}", sequence, expected, got)};
}

ReplayError ReplayError::unknown_cause(const std::string& event_id, const std::string& cause) {
  return {Kind::unknown_cause,
          fmt::format("event `{}` references unknown or future cause `{}`", event_id, cause)};
}

ReplayError ReplayError::duplicate_event_id(const std::string& event_id) {
  return {Kind::duplicate_event_id, fmt::format("duplicate event id `{}`", event_id)};
}

ReplayError ReplayError::state_hash_diverged(std::uint64_t sequence) {
  return {Kind::state_hash_diverged, fmt::format("state hash diverged at sequence {}", sequence)};
}

ReplayError ReplayError::record_hash_chain_diverged(std::uint64_t sequence) {
  return {Kind::record_hash_chain_diverged,
          fmt::format("record hash chain diverged at sequence {}", sequence)};
}

ReplayError ReplayError::invalid_mutation(std::string reason) {
  return {Kind::invalid_mutation, "invalid graph mutation: " + reason};
}

ReplayError ReplayError::serialization(std::string reason) {
  return {Kind::serialization, "failed to serialize graph replay state: " + reason};
}

}  // namespace nyx::state_graph

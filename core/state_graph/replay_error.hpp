/*
 * Gives replay failures one exception type that carries a machine-readable kind beside its
 * message. Errors are made through the static factories, which choose the kind and the matching
 * text together. The kind outlives translation: RuntimeError::replay stores it, so callers of the
 * runtime can still tell which check failed.
 */
#pragma once

#include <cstdint>
#include <string>

#include "base/error.hpp"

namespace nyx::state_graph {

// The error of applying, hashing and replaying graph events. The kind says
// which check failed; what() is the fixed text of that kind.
class ReplayError : public nyx::Error {
 public:
  enum class Kind : std::uint8_t {
    unsupported_schema_version,
    schema_downgraded,
    sequence_diverged,
    state_version_diverged,
    unknown_cause,
    duplicate_event_id,
    state_hash_diverged,
    record_hash_chain_diverged,
    // Raised, for example, when an event updates an object the graph doesn't hold.
    invalid_mutation,
    serialization,
  };

  static ReplayError unsupported_schema_version(std::uint32_t expected, std::uint32_t got);
  static ReplayError schema_downgraded(std::uint64_t sequence, std::uint32_t previous, std::uint32_t got);
  static ReplayError sequence_diverged(std::uint64_t expected, std::uint64_t got);
  static ReplayError state_version_diverged(std::uint64_t sequence, std::uint64_t expected,
                                            std::uint64_t got);
  static ReplayError unknown_cause(const std::string& event_id, const std::string& cause);
  static ReplayError duplicate_event_id(const std::string& event_id);
  static ReplayError state_hash_diverged(std::uint64_t sequence);
  static ReplayError record_hash_chain_diverged(std::uint64_t sequence);
  static ReplayError invalid_mutation(std::string reason);
  static ReplayError serialization(std::string reason);

  Kind kind() const { return kind_; }

 private:
  // Private, so outside code can't pair a kind with the text of another.
  ReplayError(Kind kind, std::string text) : nyx::Error(std::move(text)), kind_(kind) {}

  Kind kind_;
};

}  // namespace nyx::state_graph

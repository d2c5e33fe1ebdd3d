#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "core/state_graph/replay_error.hpp"

namespace nyx::state_graph {

// The error of a graph runtime's operations. A failure of the graph, hash or
// replay steps keeps the ReplayError's own text and kind; any other what() is
// the fixed text of the error's kind.
class RuntimeError : public nyx::Error {
 public:
  enum class Kind : std::uint8_t {
    replay,
    behavior_already_registered,
    event_limit_exceeded,
    behavior_recursion_exceeded,
    fork_out_of_range,
    external_sequence_diverged,
    external_event_conflict,
    invalid_external_projection,
  };

  static RuntimeError replay(const ReplayError& error);
  static RuntimeError behavior_already_registered(const std::string& name);
  static RuntimeError event_limit_exceeded(std::size_t limit);
  static RuntimeError behavior_recursion_exceeded(std::size_t depth);
  static RuntimeError fork_out_of_range(std::uint64_t sequence);
  static RuntimeError external_sequence_diverged(const std::string& source, const std::string& stream_id,
                                                 std::uint64_t expected, std::uint64_t got);
  static RuntimeError external_event_conflict(const std::string& source, const std::string& stream_id,
                                              std::uint64_t sequence);
  static RuntimeError invalid_external_projection(const std::string& reason);

  Kind kind() const { return kind_; }
  // The replay step's kind, for kind replay only.
  std::optional<ReplayError::Kind> replay_kind() const { return replay_kind_; }

 private:
  RuntimeError(Kind kind, std::string text, std::optional<ReplayError::Kind> replay_kind = std::nullopt)
      : nyx::Error(std::move(text)), kind_(kind), replay_kind_(replay_kind) {}

  Kind kind_;
  std::optional<ReplayError::Kind> replay_kind_;
};

}  // namespace nyx::state_graph

#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/events/agent_event.hpp"
#include "core/security/security_provider.hpp"

namespace nyx::security {

// Holds a run's streamed deltas back, merges those of one stream, and lets
// them out redacted as a whole once the stream is complete, so a secret
// split across deltas is still caught. Text and reasoning leave at the end of
// the run (or on an error), a tool's input when the tool starts executing,
// is confirmed or denied, or when the turn ends, a tool's output when the
// tool ends. Fails closed: past kMaxBufferedBytes everything held and every
// later delta of the run is dropped. Without a provider events pass as they
// are. One per run, used by one task at a time.
class AgentEventStreamSanitizer {
 public:
  static constexpr std::uint64_t kMaxBufferedBytes = 8'388'608;

  // Events waiting for release, each under the arrival number of its first delta.
  using Pending = std::vector<std::pair<std::uint64_t, events::AgentEvent>>;

  explicit AgentEventStreamSanitizer(std::shared_ptr<SecurityProvider> provider);

  // The events to hand on now, in order (held deltas before the event that
  // released them); empty while a delta is held.
  std::vector<events::AgentEvent> push(const events::AgentEvent& event);
  // Moves everything still held into `pending`.
  void take_all(Pending& pending);
  // `pending` ordered by first arrival and redacted; empty without a provider.
  std::vector<events::AgentEvent> sanitize_pending(Pending pending) const;
  // What the end of a run's event stream releases: take_all then sanitize_pending.
  std::vector<events::AgentEvent> finish();

  std::uint64_t buffered_bytes() const { return state_.buffered_bytes; }
  bool failed() const { return state_.failed; }

 private:
  struct BufferedText {
    std::string text;
    std::uint64_t sequence = 0;
  };
  struct BufferedToolInput {
    std::string delta;
    std::optional<std::string> id;
    std::uint64_t sequence = 0;
  };
  struct BufferedToolOutput {
    std::string name;
    std::string delta;
    std::uint64_t sequence = 0;
  };
  // No id: input that arrived while no tool call was known.
  using ToolInputKey = std::optional<std::string>;

  // Everything a restarted turn rolls back to.
  struct State {
    std::optional<BufferedText> text;
    std::optional<BufferedText> reasoning;
    std::optional<std::string> current_tool_id;
    std::unordered_map<ToolInputKey, BufferedToolInput> tool_inputs;
    std::unordered_map<std::string, BufferedToolOutput> tool_outputs;
    std::uint64_t next_sequence = 0;
    std::uint64_t buffered_bytes = 0;
    bool failed = false;
  };

  // The delta's arrival number, or none when it is dropped.
  std::optional<std::uint64_t> admit(std::size_t bytes);
  void hold_text(std::optional<BufferedText>& buffer, const std::string& delta);
  void hold_tool_input(const events::ToolInputDelta& delta);
  void hold_tool_output(const events::ToolOutputDelta& delta);
  void release_tool(const std::string& id, bool with_output, Pending& pending);
  void take_all_tool_inputs(Pending& pending);
  void bind_anonymous_tool_input(const std::string& id);
  void begin_or_restart_turn(std::uint64_t turn);
  void end_turn();
  void fail_closed();
  void release_bytes(std::size_t bytes);

  std::shared_ptr<SecurityProvider> provider_;
  std::optional<std::uint64_t> current_turn_;
  State state_;
  std::optional<State> checkpoint_;
};

}  // namespace nyx::security

/*
 * Holds back streamed deltas so that the security provider sees joined text instead of fragments,
 * then emits it sanitized. push buffers text, reasoning, tool input and tool output in state_ and
 * returns nothing for them; other events release the buffers they complete and follow them in the
 * output. admit counts held bytes and numbers arrivals, and sanitize_pending sorts by those
 * numbers. A repeated TurnStart rolls state_ back to checkpoint_. Call push in stream order and
 * finish at the end, or what is still held never comes out.
 */
#include "core/security/agent_event_stream_sanitizer.hpp"

#include <algorithm>
#include <limits>

#include "base/log.hpp"
#include "core/security/event_sanitizer.hpp"
#include "core/security/security_log_target.hpp"

namespace nyx::security {

AgentEventStreamSanitizer::AgentEventStreamSanitizer(std::shared_ptr<SecurityProvider> provider)
    : provider_(std::move(provider)) {}

std::vector<events::AgentEvent> AgentEventStreamSanitizer::push(const events::AgentEvent& event) {
  // Without a provider nothing is held, so events pass through unchanged and at once.
  if (!provider_) return {event};
  if (const auto* d = event.get_if<events::TextDelta>()) {
    hold_text(state_.text, d->text);
    return {};
  }
  if (const auto* d = event.get_if<events::ReasoningDelta>()) {
    hold_text(state_.reasoning, d->text);
    return {};
  }
  if (const auto* d = event.get_if<events::ToolInputDelta>()) {
    hold_tool_input(*d);
    return {};
  }
  if (const auto* d = event.get_if<events::ToolOutputDelta>()) {
    hold_tool_output(*d);
    return {};
  }

  Pending pending;
  if (const auto* e = event.get_if<events::TurnStart>()) {
    begin_or_restart_turn(e->turn);
  } else if (const auto* e = event.get_if<events::ToolStart>()) {
    // Input may stream before its tool is named. It must move under the id now, or release_tool
    // would not find it.
    bind_anonymous_tool_input(e->id);
    state_.current_tool_id = e->id;
  } else if (const auto* e = event.get_if<events::ToolExecutionStart>()) {
    // The input is complete once the tool runs or is put to the user; its output is still to come
    // and stays held until ToolEnd.
    release_tool(e->id, false, pending);
  } else if (const auto* e = event.get_if<events::ConfirmationRequired>()) {
    release_tool(e->tool_id, false, pending);
  } else if (const auto* e = event.get_if<events::ConfirmationReceived>()) {
    release_tool(e->tool_id, false, pending);
  } else if (const auto* e = event.get_if<events::ConfirmationTimeout>()) {
    release_tool(e->tool_id, false, pending);
  } else if (const auto* e = event.get_if<events::PermissionDenied>()) {
    release_tool(e->tool_id, false, pending);
  } else if (const auto* e = event.get_if<events::ToolEnd>()) {
    release_tool(e->id, true, pending);
  } else if (event.get_if<events::TurnEnd>()) {
    // Only tool inputs leave at the end of a turn. Text and reasoning stay held until End, Error
    // or finish.
    take_all_tool_inputs(pending);
    end_turn();
  } else if (event.get_if<events::End>() || event.get_if<events::Error>()) {
    take_all(pending);
    end_turn();
  }
  auto out = sanitize_pending(std::move(pending));
  // The event goes last, so a consumer sees a tool's input before the event that acts on it.
  out.push_back(sanitize_agent_event(*provider_, event));
  return out;
}

void AgentEventStreamSanitizer::take_all(Pending& pending) {
  auto take_text = [&](std::optional<BufferedText>& buffer, auto make) {
    if (!buffer) return;
    // The size has to be read before the text is moved out; the same order holds wherever a buffer
    // is released.
    release_bytes(buffer->text.size());
    pending.emplace_back(buffer->sequence, make(std::move(buffer->text)));
    buffer.reset();
  };
  take_text(state_.text, [](std::string s) { return events::AgentEvent(events::TextDelta{std::move(s)}); });
  take_text(state_.reasoning,
            [](std::string s) { return events::AgentEvent(events::ReasoningDelta{std::move(s)}); });
  take_all_tool_inputs(pending);
  for (auto& [id, out] : state_.tool_outputs) {
    release_bytes(out.delta.size());
    pending.emplace_back(out.sequence,
                         events::ToolOutputDelta{id, std::move(out.name), std::move(out.delta)});
  }
  state_.tool_outputs.clear();
}

std::vector<events::AgentEvent> AgentEventStreamSanitizer::sanitize_pending(Pending pending) const {
  std::vector<events::AgentEvent> out;
  if (!provider_) return out;
  // Buffers are gathered by kind and map order, so sorting restores the order in which each one
  // began. Being stable, it also keeps ties in place, which arise once the sequence counter
  // saturates.
  std::stable_sort(pending.begin(), pending.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  out.reserve(pending.size());
  for (const auto& [sequence, event] : pending) out.push_back(sanitize_agent_event(*provider_, event));
  return out;
}

// Flushes what is held when the stream stops without End or Error. A second call in a row returns
// nothing.
std::vector<events::AgentEvent> AgentEventStreamSanitizer::finish() {
  Pending pending;
  take_all(pending);
  return sanitize_pending(std::move(pending));
}

std::optional<std::uint64_t> AgentEventStreamSanitizer::admit(std::size_t bytes) {
  if (state_.failed) return std::nullopt;
  const std::uint64_t held = state_.buffered_bytes;
  // Subtracting from the limit avoids an overflow in held + bytes. Were the limit 100 with 90
  // held, a delta of 10 would pass (90 > 90 is false) and one of 11 would fail (90 > 89).
  if (bytes > kMaxBufferedBytes || held > kMaxBufferedBytes - bytes) {
    fail_closed();
    return std::nullopt;
  }
  const std::uint64_t sequence = state_.next_sequence;
  // The counter stops at its maximum, since wrapping to zero would sort late deltas before early
  // ones.
  if (state_.next_sequence != std::numeric_limits<std::uint64_t>::max()) ++state_.next_sequence;
  state_.buffered_bytes = held + bytes;
  return sequence;
}

void AgentEventStreamSanitizer::hold_text(std::optional<BufferedText>& buffer, const std::string& delta) {
  const auto sequence = admit(delta.size());
  if (!sequence) return;
  if (buffer) {
    // The buffer keeps the sequence of its first delta, so the joined text comes out where it
    // began.
    buffer->text += delta;
  } else {
    buffer = BufferedText{delta, *sequence};
  }
}

void AgentEventStreamSanitizer::hold_tool_input(const events::ToolInputDelta& delta) {
  ToolInputKey key;
  if (delta.id) {
    bind_anonymous_tool_input(*delta.id);
    state_.current_tool_id = delta.id;
    key = delta.id;
  } else {
    // A delta without an id belongs to the tool named last, or to the anonymous entry when there
    // is none.
    key = state_.current_tool_id;
  }
  const auto sequence = admit(delta.delta.size());
  if (!sequence) return;
  // The stored id is the delta's own, not the key, so input that came without ids is emitted
  // without one unless a later delta or binding supplies it.
  auto [it, inserted] =
      state_.tool_inputs.try_emplace(key, BufferedToolInput{delta.delta, delta.id, *sequence});
  if (inserted) return;
  it->second.delta += delta.delta;
  if (!it->second.id) it->second.id = delta.id;
}

void AgentEventStreamSanitizer::hold_tool_output(const events::ToolOutputDelta& delta) {
  const auto sequence = admit(delta.delta.size());
  if (!sequence) return;
  auto [it, inserted] =
      state_.tool_outputs.try_emplace(delta.id, BufferedToolOutput{delta.name, delta.delta, *sequence});
  if (!inserted) it->second.delta += delta.delta;
}

void AgentEventStreamSanitizer::release_tool(const std::string& id, bool with_output, Pending& pending) {
  // Extracting empties the entry, so a confirmation followed by ToolExecutionStart emits the input
  // only once.
  if (auto node = state_.tool_inputs.extract(ToolInputKey(id))) {
    auto& in = node.mapped();
    release_bytes(in.delta.size());
    pending.emplace_back(in.sequence, events::ToolInputDelta{std::move(in.id), std::move(in.delta)});
  }
  // Otherwise later input without an id would be credited to this tool.
  if (state_.current_tool_id == id) state_.current_tool_id.reset();
  if (!with_output) return;
  if (auto node = state_.tool_outputs.extract(id)) {
    auto& out = node.mapped();
    release_bytes(out.delta.size());
    pending.emplace_back(out.sequence,
                         events::ToolOutputDelta{id, std::move(out.name), std::move(out.delta)});
  }
}

void AgentEventStreamSanitizer::take_all_tool_inputs(Pending& pending) {
  for (auto& [key, in] : state_.tool_inputs) {
    release_bytes(in.delta.size());
    pending.emplace_back(in.sequence, events::ToolInputDelta{std::move(in.id), std::move(in.delta)});
  }
  state_.tool_inputs.clear();
  state_.current_tool_id.reset();
}

// Moves input held without an id under the given id. The bytes only change place, so
// buffered_bytes stays as it is.
void AgentEventStreamSanitizer::bind_anonymous_tool_input(const std::string& id) {
  auto anonymous = state_.tool_inputs.extract(ToolInputKey());
  if (!anonymous) return;
  BufferedToolInput merged{std::move(anonymous.mapped().delta), id, anonymous.mapped().sequence};
  // Both parts are joined in order of arrival. Anonymous "ab" at sequence 3 and named "cd" at 1
  // give "cdab" at 1; with "cd" at 5 the result is "abcd" at 3.
  if (auto named = state_.tool_inputs.extract(ToolInputKey(id))) {
    auto& other = named.mapped();
    // The earlier arrival leads; on a tie the anonymous input does.
    if (other.sequence < merged.sequence) {
      merged.delta = std::move(other.delta) + merged.delta;
      merged.sequence = other.sequence;
    } else {
      merged.delta += other.delta;
    }
  }
  state_.tool_inputs.emplace(ToolInputKey(id), std::move(merged));
}

void AgentEventStreamSanitizer::begin_or_restart_turn(std::uint64_t turn) {
  if (current_turn_ == turn) {
    // The model stream was restarted: what the failed attempt streamed goes.
    if (checkpoint_) state_ = *checkpoint_;
    return;
  }
  current_turn_ = turn;
  checkpoint_ = state_;
}

// With no current turn, a later TurnStart takes a new checkpoint even if it repeats the number.
void AgentEventStreamSanitizer::end_turn() {
  current_turn_.reset();
  checkpoint_.reset();
}

// Drops everything held instead of emitting part of it unsanitized; while failed is set, admit
// refuses further deltas.
void AgentEventStreamSanitizer::fail_closed() {
  state_.failed = true;
  state_.buffered_bytes = 0;
  state_.text.reset();
  state_.reasoning.reset();
  state_.tool_inputs.clear();
  state_.tool_outputs.clear();
  state_.current_tool_id.reset();
  NYX_LOG(Warn, kSecurityLogTarget,
          "security stream buffer exceeded its limit; dropping all deltas for this invocation",
          {"limit_bytes", kMaxBufferedBytes});
}

void AgentEventStreamSanitizer::release_bytes(std::size_t bytes) {
  // Clamped so that the unsigned count stops at zero instead of wrapping to a huge value, which
  // would make admit fail.
  state_.buffered_bytes -= std::min<std::uint64_t>(state_.buffered_bytes, bytes);
}

}  // namespace nyx::security

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/events/agent_event.hpp"

namespace nyx::events {

// The version of the host event protocol that envelopes and projections carry.
inline constexpr std::uint16_t kEventEnvelopeV1Version = 1;

// The 44 event type names of protocol version 1, by kind in the fixed order.
// Kept apart from the event writer on purpose: a kind whose tag changes in the
// writer is then caught as drift instead of reaching hosts under a new name.
extern const std::array<std::string_view, AgentEvent::kKindCount> kAgentEventTypesV1;

// The protocol name of the event's kind.
inline std::string_view canonical_event_type(const AgentEvent& event) {
  return kAgentEventTypesV1[event.index()];
}

}  // namespace nyx::events

#pragma once

#include <napi.h>

#include "sdk/node/event_protocol/agent_event_record.hpp"

namespace nyx::node {

// How `payload` and `metadata` are made: read by the engine from their JSON
// texts where those hold them exactly (one call instead of one per member),
// or member by member. The same objects either way.
enum class EventValues { FromText, MemberByMember };

// A new event object: its keys in a fixed order, an optional key set only
// when it has a value; `payload` and `metadata` as JavaScript values.
Napi::Object write_agent_event(Napi::Env env, const AgentEventRecord& record,
                               EventValues values = EventValues::FromText);

}  // namespace nyx::node

#pragma once

#include <napi.h>

#include "sdk/node/event_protocol/agent_event_record.hpp"

namespace nyx::node {

// A new event object: its keys in a fixed order, an optional key set only
// when it has a value; `payload` and `metadata` as JavaScript values.
Napi::Object write_agent_event(Napi::Env env, const AgentEventRecord& record);

}  // namespace nyx::node

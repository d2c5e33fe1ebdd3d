#pragma once

#include <napi.h>

#include "sdk/node/event_protocol/agent_result_record.hpp"

namespace nyx::node {

// A new `AgentResult` object with its eleven properties, always in the same
// order, none left out.
Napi::Object write_agent_result(Napi::Env env, const AgentResultRecord& record);

}  // namespace nyx::node

#pragma once

#include <string_view>

#include "core/config/session_queue_config.hpp"
#include "core/events/session_lane.hpp"

namespace nyx::node {

// "control", "query", "execute" or "generate", compared as option words.
// Throws JsException "Invalid lane '{}'. Must be: control, query, execute, or
// generate" with the text as the caller wrote it.
queue::SessionLane parse_lane(std::string_view text);

// "internal", "external" or "hybrid", compared as option words. Throws
// JsException "Invalid handler mode '{}'. Must be: internal, external, or
// hybrid" with the text as the caller wrote it.
queue::TaskHandlerMode parse_handler_mode(std::string_view text);

}  // namespace nyx::node

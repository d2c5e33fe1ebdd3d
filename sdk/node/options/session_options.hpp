#pragma once

// The session options as read from JavaScript (one optional member per
// field, nothing filled in) and their conversion to the core options.

#include <optional>

#include "core/agent_api/session_options.hpp"

namespace nyx::node {

struct JsSessionOptions {};

// The core options for a record (the core defaults when absent). Throws
// JsException with the conversion's texts.
agent_api::SessionOptions js_session_options_to_core(std::optional<JsSessionOptions> options);

}  // namespace nyx::node

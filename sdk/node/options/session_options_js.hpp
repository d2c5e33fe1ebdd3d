#pragma once

#include <optional>

#include <napi.h>

#include "sdk/node/options/session_options.hpp"

namespace nyx::node {

// The options argument of a session-opening method: absent when undefined;
// otherwise read field by field in the fixed order (the first failure throws
// a JsException with its " on SessionOptions.<field>" suffix).
std::optional<JsSessionOptions> read_session_options(const Napi::Value& v);

}  // namespace nyx::node

#pragma once

#include <napi.h>

#include "sdk/node/options/pending_confirmation_object.hpp"

namespace nyx::node {

// {toolId, toolName, args, remainingMs}, every property present; `args` is
// the JavaScript value of the arguments' JSON.
Napi::Object write_pending_confirmation(Napi::Env env, const PendingConfirmation& pending);

}  // namespace nyx::node

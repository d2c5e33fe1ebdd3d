#pragma once

#include <vector>

#include <napi.h>

#include "sdk/node/event_protocol/verification_command_object.hpp"

namespace nyx::node {

// Reads id, kind, description, command, required and timeoutMs in that
// order; the first failure throws ("Missing field `command`",
// "{} on VerificationCommand.id", ...).
JsVerificationCommand read_verification_command(const Napi::Value& v);
// An array of commands, element by element.
std::vector<JsVerificationCommand> read_verification_commands(const Napi::Value& v);

}  // namespace nyx::node

#pragma once

#include <napi.h>

#include "base/json/value.hpp"

namespace nyx::node {

// The JavaScript value of a JSON value: objects with their keys in the
// value's order (JavaScript itself lists integer-like keys first), arrays,
// strings, booleans and null as they are. Every number becomes a JavaScript
// number (a double), so integers beyond 2^53 come out rounded; hosts that
// need them exact read the JSON text instead. Nesting as deep as the JSON
// reader's limit fails ("GenericFailure"); JSON parsed from text never does.
Napi::Value json_to_js(Napi::Env env, const json::Value& value);

}  // namespace nyx::node

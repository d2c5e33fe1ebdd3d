#pragma once

#include <napi.h>

#include "base/json/value.hpp"

namespace nyx::node {

// Any JavaScript value as JSON, for what a hook hands back: numbers as
// floats (non-finite ones 0), enumerable string keys own and inherited,
// undefined, symbols, functions and BigInts null. A cycle or nesting deeper
// than a fixed limit fails ("GenericFailure").
json::Value js_unknown_to_json(Napi::Value value);

}  // namespace nyx::node

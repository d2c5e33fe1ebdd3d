#pragma once

#include <napi.h>

#include "base/json/value.hpp"

namespace nyx::node {

// The JSON form of a JavaScript value, as JSON.stringify sees it: own
// enumerable keys, undefined members left out of objects and null in arrays,
// non-finite numbers null, whole numbers as integers. undefined itself,
// functions, symbols and BigInts have none and fail ("InvalidArg"), and so
// does nesting deeper than the JSON reader's limit (a cycle included).
json::Value js_to_json(const Napi::Value& v);

}  // namespace nyx::node

#pragma once

#include <napi.h>

#include "base/json/value.hpp"

namespace nyx::node {

// How integers beyond what a double holds exactly (2^53 - 1) come out.
enum class LargeIntegers { Rounded, BigInt };

// The JavaScript value of a JSON value: objects with their keys in the
// value's order (JavaScript itself lists integer-like keys first), arrays,
// strings, booleans and null as they are. Numbers become JavaScript numbers;
// integers beyond 2^53 - 1 are rounded, or BigInt values when asked.
// Nesting as deep as the JSON reader's limit fails ("GenericFailure"); JSON
// parsed from text never does.
Napi::Value json_to_js(Napi::Env env, const json::Value& value,
                       LargeIntegers large_integers = LargeIntegers::Rounded);

}  // namespace nyx::node

#pragma once

// The safety wrapper around every host callback: the wrapped function never
// throws and always returns an envelope { __nyxSafeCallbackV1, ok, value |
// error }; a thenable counts as a failure, as answers must be synchronous.

#include <string>
#include <variant>

#include <napi.h>

#include "base/json/value.hpp"

namespace nyx::node {

// JavaScript thread. Throws Napi::Error when the wrapper cannot be built.
Napi::Function wrap_sync_callback(Napi::Env env, Napi::Value user);

// The answer the wrapped function gave, or its failure text.
struct CallbackFailure {
  std::string text;
};
using CallbackOutcome = std::variant<Napi::Value, CallbackFailure>;
CallbackOutcome decode_callback_outcome(Napi::Env env, Napi::Value envelope);

// A posted JSON value as the callback's argument: whole numbers up to
// 4294967295 as numbers and larger ones as BigInt, negative ones as
// numbers, object keys in the value's order. Throws past a fixed depth.
Napi::Value json_to_callback_argument(Napi::Env env, const json::Value& value);

// "Status, reason" or the status alone: how a parse error reads in a text.
std::string failure_display(const std::exception_ptr& error);

}  // namespace nyx::node

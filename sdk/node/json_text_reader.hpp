#pragma once

// The engine's own JSON reader, for objects made from text the module wrote:
// one call makes a whole object, at a fraction of the cost of defining its
// members one engine call at a time.

#include <napi.h>

#include "base/json/value.hpp"

namespace nyx::node {

// Whether JSON.parse of the compact text json::to_string writes for `value`
// gives exactly what json_to_js makes of it. Not for NaN and infinities
// (written as null), strings or keys that are not valid UTF-8 (written with
// U+FFFD), or nesting at the depth json_to_js refuses.
bool json_text_is_exact(const json::Value& value);

// json_to_js(env, value), read from `text` (the value's compact text) by the
// engine's JSON.parse where that gives the same: a structured value whose text
// is exact, with the engine's reader found at load. Member by member otherwise.
Napi::Value json_text_to_js(Napi::Env env, const json::Value& value, Napi::String text);

// Whether the engine's own JSON.parse was found at load.
bool has_engine_json_reader(Napi::Env env);

// At load: the global JSON.parse, taken before later code can replace it;
// empty when the global is no longer the engine's own.
Napi::FunctionReference engine_json_reader(Napi::Env env);

}  // namespace nyx::node

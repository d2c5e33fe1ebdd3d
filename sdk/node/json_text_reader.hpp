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

// Whether the engine's own JSON.parse was found at load.
bool can_read_json_text(Napi::Env env);

// JSON.parse(text) with the reader taken at load. Throws Napi::Error when it
// fails, JsException without a reader.
Napi::Value read_json_text(Napi::Env env, Napi::String text);

// At load: the global JSON.parse, taken before later code can replace it;
// empty when the global is no longer the engine's own.
Napi::FunctionReference engine_json_reader(Napi::Env env);

}  // namespace nyx::node

#pragma once

// Conversation messages and blocks read from and written to JavaScript. A
// reader reads the fields in a fixed order and throws JsException on the
// first failure ("Missing field `role`", "{} on MessageObject.content", ...).

#include <vector>

#include <napi.h>

#include "core/llm/message.hpp"
#include "sdk/node/event_protocol/message_object.hpp"
#include "sdk/node/js_to_json.hpp"

namespace nyx::node {

// Every message, block and value of an input counts against `budget`, which
// the values of one call share: a host can repeat one large input cheaply.
ContentBlockObject read_content_block_object(const Napi::Value& v, JsValueBudget& budget);
// A `MessageObject` as the core message it stands for.
llm::Message read_message_object(const Napi::Value& v, JsValueBudget& budget);
llm::Message read_message_object(const Napi::Value& v);  // within a budget of its own
// An array of `MessageObject`s, element by element, within one budget.
std::vector<llm::Message> read_history(const Napi::Value& v);

// Absent fields are left out, not set to null or undefined.
Napi::Object write_content_block_object(Napi::Env env, const ContentBlockObject& block);
Napi::Object write_message_object(Napi::Env env, const llm::Message& message);

}  // namespace nyx::node

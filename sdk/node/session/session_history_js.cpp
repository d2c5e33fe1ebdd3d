// The session's conversation as JavaScript sees it: a copy, oldest first.

#include "sdk/node/event_protocol/message_object_js.hpp"
#include "sdk/node/native_method.hpp"
#include "sdk/node/session/session_groups_js.hpp"

namespace nyx::node {

namespace {

Napi::Value session_history(const Napi::CallbackInfo& info) {
  auto messages = kSessionClass.unwrap_this(info)->history->copy();
  auto out = Napi::Array::New(info.Env(), messages.size());
  for (std::uint32_t i = 0; i < messages.size(); ++i)
    out.Set(i, write_message_object(info.Env(), messages[i]));
  return out;
}

}  // namespace

void session_history_group(std::vector<napi_property_descriptor>& p) {
  p.push_back(method_property("history", js_method<session_history>));
}

}  // namespace nyx::node

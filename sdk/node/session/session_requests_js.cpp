// Blocking requests of a session: send, run, sendRequest and
// sendWithAttachments. Arguments are read on the JavaScript thread; the
// request runs as its own task, so a panic in it rejects only its promise.

#include <memory>
#include <utility>

#include "core/agent_api/conversation_runtime.hpp"
#include "core/agent_api/session_facade.hpp"
#include "sdk/node/arguments.hpp"
#include "sdk/node/event_protocol/agent_result_js.hpp"
#include "sdk/node/event_protocol/agent_result_record.hpp"
#include "sdk/node/module_environment.hpp"
#include "sdk/node/native_method.hpp"
#include "sdk/node/promise_bridge.hpp"
#include "sdk/node/session/request_parts_js.hpp"
#include "sdk/node/session/session_groups_js.hpp"

namespace nyx::node {

namespace {

// The parameters are taken by value so that they live in the coroutine's frame. References to the
// caller's variables would dangle once the request is suspended.
async::Awaitable<agent::AgentResult> attachments_road(SessionRecord session, SessionRequestParts parts) {
  co_return co_await agent_api::send_with_attachments(std::move(session), std::move(parts.prompt),
                                                      std::move(parts.attachments), std::move(parts.history));
}

// Does not pass on parts.attachments, so it may be chosen only when that list is empty;
// send_session_request sees to that.
async::Awaitable<agent::AgentResult> text_road(SessionRecord session, SessionRequestParts parts) {
  co_return co_await agent_api::conversation_runtime::send(std::move(session), std::move(parts.prompt),
                                                           std::move(parts.history));
}

// Chooses the road, awaits it and reduces the outcome to a record. A send with one attachment
// takes the attachments road, a send with none takes the text road, and sendWithAttachments takes
// the attachments road even with an empty list.
async::Awaitable<AgentResultRecord> send_session_request(SessionRecord session, SessionRequestParts parts,
                                                         bool attachments_only) {
  // Has to be worked out before parts is moved into one of the roads below.
  const bool with_attachments = attachments_only || !parts.attachments.empty();
  auto road = with_attachments ? attachments_road(std::move(session), std::move(parts))
                               : text_road(std::move(session), std::move(parts));
  // No JavaScript value is made here. The record carries plain data to request_result, which is
  // given the environment it needs.
  co_return agent_result_record(co_await spawned(std::move(road)));
}

Napi::Value request_result(Napi::Env env, AgentResultRecord record) {
  return write_agent_result(env, record);
}

// The shared tail of the request methods. It copies the session pointer, so the request keeps the
// core session alive by itself.
Napi::Value start_request(const Napi::CallbackInfo& info, SessionRequestParts parts, bool attachments_only) {
  SessionRecord session = kSessionClass.unwrap_this(info);
  return promise_call<AgentResultRecord>(
      info.Env(), module_environment(info.Env()).runtime,
      send_session_request(std::move(session), std::move(parts), attachments_only), request_result,
      info.This());
}

// The first unwrap drops its result on purpose. The arguments are evaluated before start_request
// is entered, so without this line they would be read before the receiver had been checked.
Napi::Value session_send(const Napi::CallbackInfo& info) {
  kSessionClass.unwrap_this(info);
  return start_request(info, read_session_request(info[0], info[1]), false);
}

Napi::Value session_send_request(const Napi::CallbackInfo& info) {
  kSessionClass.unwrap_this(info);
  return start_request(info, read_session_request_object(info[0]), false);
}

// Passing true keeps this method on the attachments road whatever the list holds.
Napi::Value session_send_with_attachments(const Napi::CallbackInfo& info) {
  kSessionClass.unwrap_this(info);
  return start_request(info, read_attachments_request(info[0], info[1], info[2]), true);
}

}  // namespace

// "run" and "send" are two names for one function, so a change to session_send alters both.
void session_request_group(std::vector<napi_property_descriptor>& p) {
  p.push_back(method_property("run", js_method<session_send>));
  p.push_back(method_property("send", js_method<session_send>));
  p.push_back(method_property("sendRequest", js_method<session_send_request>));
  p.push_back(method_property("sendWithAttachments", js_method<session_send_with_attachments>));
}

}  // namespace nyx::node

// Streamed requests of a session: stream, streamRequest and
// streamWithAttachments resolve once the run (or a command's answer) has
// started; the host then pulls the events from the EventStream.

#include <memory>
#include <utility>

#include "core/agent_api/conversation_runtime.hpp"
#include "core/agent_api/session_facade.hpp"
#include "sdk/node/arguments.hpp"
#include "sdk/node/event_stream/event_stream_js.hpp"
#include "sdk/node/module_environment.hpp"
#include "sdk/node/native_method.hpp"
#include "sdk/node/promise_bridge.hpp"
#include "sdk/node/session/request_parts_js.hpp"
#include "sdk/node/session/session_groups_js.hpp"

namespace nyx::node {

namespace {

// Takes everything by value, so the session and request parts live in the coroutine's frame after
// the JavaScript call that supplied them has returned. There are two ways in: with attachments, or
// the plain conversation stream when the list is empty and the caller did not insist.
async::Awaitable<agent_api::StreamedRun> start_stream(SessionRecord session, SessionRequestParts parts,
                                                      bool attachments_only) {
  // The flag matters only for an empty list: streamWithAttachments called with no attachments
  // still takes the attachments path, while stream with the same empty list takes the plain one.
  if (attachments_only || !parts.attachments.empty()) {
    co_return co_await agent_api::stream_with_attachments(
        std::move(session), std::move(parts.prompt), std::move(parts.attachments), std::move(parts.history));
  }
  co_return co_await agent_api::conversation_runtime::stream(std::move(session), std::move(parts.prompt),
                                                             std::move(parts.history));
}

async::Awaitable<EventStreamRecord> stream_session_request(SessionRecord session, SessionRequestParts parts,
                                                           bool attachments_only) {
  // If starting fails, the exception leaves here before any event stream state exists, so the host
  // never receives a half-made stream.
  auto streamed = co_await spawned(start_stream(std::move(session), std::move(parts), attachments_only));
  // The events and the run move into one shared state, so whoever holds the stream also holds the
  // run that feeds it.
  co_return std::make_shared<EventStreamState>(std::move(streamed.events), std::move(streamed.run));
}

Napi::Value stream_result(Napi::Env env, EventStreamRecord state) {
  return kEventStreamClass.make(env, std::move(state));
}

// Common tail of the three methods. The parts must already be read out of their JavaScript values,
// because the coroutine built here outlives this call and its handles.
Napi::Value begin_stream(const Napi::CallbackInfo& info, SessionRequestParts parts, bool attachments_only) {
  SessionRecord session = kSessionClass.unwrap_this(info);
  return promise_call<EventStreamRecord>(
      info.Env(), module_environment(info.Env()).runtime,
      stream_session_request(std::move(session), std::move(parts), attachments_only), stream_result,
      info.This());
}

Napi::Value session_stream(const Napi::CallbackInfo& info) {
  // The result is dropped on purpose: this puts the receiver's check ahead of reading the
  // arguments. begin_stream unwraps again to get the record itself.
  kSessionClass.unwrap_this(info);
  return begin_stream(info, read_session_request(info[0], info[1]), false);
}

Napi::Value session_stream_request(const Napi::CallbackInfo& info) {
  kSessionClass.unwrap_this(info);
  return begin_stream(info, read_session_request_object(info[0]), false);
}

Napi::Value session_stream_with_attachments(const Napi::CallbackInfo& info) {
  kSessionClass.unwrap_this(info);
  return begin_stream(info, read_attachments_request(info[0], info[1], info[2]), true);
}

}  // namespace

void session_stream_group(std::vector<napi_property_descriptor>& p) {
  p.push_back(method_property("stream", js_method<session_stream>));
  p.push_back(method_property("streamRequest", js_method<session_stream_request>));
  p.push_back(method_property("streamWithAttachments", js_method<session_stream_with_attachments>));
}

}  // namespace nyx::node

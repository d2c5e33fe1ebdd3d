/*
 * Asks a JavaScript callback what a hook should do and blocks the calling thread until an answer
 * or a failure comes back. try_handle turns the event into JSON, queues it with hook_reply_of as
 * the reader of the callback's result, and sorts the outcome into a response or an error text.
 * handle drops that text and gives a default response instead. The reader hands its own failures
 * back as strings, so a bad answer reaches the waiting thread as a value and not as an exception.
 */
#include "sdk/node/hooks/node_callback_handler_js.hpp"

#include <fmt/format.h>

#include <exception>
#include <utility>

#include "core/hooks/hook_event.hpp"
#include "sdk/node/arguments.hpp"
#include "sdk/node/callbacks/callback_call_js.hpp"
#include "sdk/node/hooks/js_unknown_to_json_js.hpp"
#include "sdk/node/js_error.hpp"

namespace nyx::node {

namespace {

using HookReply = std::variant<hooks::HookResponse, std::string>;

HookReply hook_reply_of(Napi::Env env, CallbackOutcome outcome) {
  if (auto* failure = std::get_if<CallbackFailure>(&outcome)) {
    return fmt::format("hook callback failed: {}", failure->text);
  }
  try {
    return parse_js_hook_response(env, std::get<Napi::Value>(outcome));
  } catch (...) {
    // Leaves nothing pending in the environment before control returns to Node-API. The C++
    // exception is still held by std::current_exception, so its text can be read afterwards.
    clear_pending_exception(env);
    return fmt::format("invalid hook callback return: {}", failure_display(std::current_exception()));
  }
}

}  // namespace

hooks::HookResponse parse_js_hook_response(Napi::Env, Napi::Value value) {
  if (value.IsUndefined() || value.IsNull()) return hooks::HookResponse{};
  // A function is refused here because its type is napi_function, while an array passes and is
  // judged by its action member.
  if (value.Type() != napi_object) {
    throw JsException(std::string(kGenericFailure),
                      "hook callback must return null, undefined, or an action object");
  }
  auto object = value.As<Napi::Object>();
  const std::string action = read_string(object.Get("action"));
  if (action == "continue") {
    if (object.Has("modified")) {
      Napi::Value modified = object.Get("modified");
      // A null or undefined modified counts as absent: {action: "continue", modified: null}
      // proceeds without a replacement and not with a JSON null.
      if (!modified.IsUndefined() && !modified.IsNull())
        return hooks::HookResponse::proceed(js_unknown_to_json(modified));
    }
    return hooks::HookResponse::proceed();
  }
  if (action == "block") {
    // The default text applies only when the key is absent; a reason that is present goes through
    // read_string whatever it holds.
    if (object.Has("reason")) return hooks::HookResponse::block(read_string(object.Get("reason")));
    return hooks::HookResponse::block("Blocked by hook");
  }
  if (action == "retry") {
    std::uint64_t delay = 1000;
    if (object.Has("delayMs")) delay = read_u32(object.Get("delayMs"));
    return hooks::HookResponse::retry(delay);
  }
  if (action == "skip") return hooks::HookResponse::skip();
  throw JsException(std::string(kGenericFailure), fmt::format("unknown hook action '{}'", action));
}

std::variant<hooks::HookResponse, std::string> NodeCallbackHandler::try_handle(
    const hooks::HookEvent& event) {
  json::Value posted;
  try {
    posted = event.to_value();
  } catch (const std::exception& e) {
    return fmt::format("failed to serialize hook event: {}", e.what());
  }
  CallbackRequest<HookReply> request{json_callback_arguments(std::move(posted)), hook_reply_of};
  auto answer = call_and_wait(*callback_, std::move(request), timeout_ms_);
  // The reply and the queue refusal are taken out first, so what is left is read as a ReplyMiss.
  if (auto* reply = std::get_if<HookReply>(&answer)) return std::move(*reply);
  if (auto* refused = std::get_if<NotQueued>(&answer)) {
    return fmt::format("hook callback could not be queued: {}", refused->status);
  }
  if (std::get<ReplyMiss>(answer) == ReplyMiss::TimedOut) {
    return fmt::format("hook callback did not respond within {}ms", timeout_ms_);
  }
  return std::string("hook callback channel disconnected");
}

hooks::HookResponse NodeCallbackHandler::handle(const hooks::HookEvent& event) {
  auto result = try_handle(event);
  if (auto* response = std::get_if<hooks::HookResponse>(&result)) return std::move(*response);
  // A timeout, a refused queue or an unreadable answer ends as the same response a callback gives
  // by returning null. A caller that must tell these apart has to use try_handle.
  return hooks::HookResponse{};
}

}  // namespace nyx::node

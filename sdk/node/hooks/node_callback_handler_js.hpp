#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include <napi.h>

#include "core/hooks/hook_handler.hpp"
#include "sdk/node/callbacks/callback_handle_js.hpp"

namespace nyx::node {

// A hook answered by a host function. Called on the hook engine's handler
// threads, which may block: each call waits there for its reply.
class NodeCallbackHandler final : public hooks::HookHandler {
 public:
  NodeCallbackHandler(std::shared_ptr<CallbackHandle> callback, std::uint64_t timeout_ms)
      : callback_(std::move(callback)), timeout_ms_(timeout_ms) {}

  hooks::HookResponse handle(const hooks::HookEvent& event) override;
  std::variant<hooks::HookResponse, std::string> try_handle(const hooks::HookEvent& event) override;

 private:
  std::shared_ptr<CallbackHandle> callback_;
  std::uint64_t timeout_ms_;
};

// JavaScript thread: the handler's answer as a hook response. Throws a
// JsException (or Napi::Error) for an answer of another shape.
hooks::HookResponse parse_js_hook_response(Napi::Env env, Napi::Value value);

}  // namespace nyx::node

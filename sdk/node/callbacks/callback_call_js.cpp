/*
 * Posts a call whose answer nobody awaits: it takes the same path as awaited calls, but its reply
 * type is empty, its receiver does nothing and a refused post is ignored.
 */
#include "sdk/node/callbacks/callback_call_js.hpp"

namespace nyx::node {

namespace {
struct ForgottenReply {};
}  // namespace

void post_and_forget(CallbackHandle& handle, std::function<std::vector<napi_value>(Napi::Env)> arguments) {
  CallbackRequest<ForgottenReply> request{std::move(arguments),
                                          [](Napi::Env, CallbackOutcome) { return ForgottenReply{}; }};
  auto port = std::make_shared<ReplyPort<ForgottenReply>>([](std::optional<ForgottenReply>) {});
  (void)handle.post(
      std::make_unique<detail::CallbackCallJs<ForgottenReply>>(std::move(request), std::move(port)));
}

}  // namespace nyx::node

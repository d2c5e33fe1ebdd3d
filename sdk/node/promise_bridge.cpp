#include "sdk/node/promise_bridge.hpp"

#include <stdexcept>

namespace nyx::node::detail {

std::shared_ptr<Settlement> Settlement::create(napi_env env, napi_value receiver, napi_value* promise) {
  auto s = std::make_shared<Settlement>();
  if (receiver) {
    if (napi_create_reference(env, receiver, 1, &s->receiver_) != napi_ok) {
      throw Napi::Error::New(env, "Failed to create reference to `this`");
    }
  }
  if (napi_create_promise(env, &s->deferred_, promise) != napi_ok) {
    if (s->receiver_) napi_delete_reference(env, s->receiver_);
    throw Napi::Error::New(env, "Failed to create promise");
  }
  napi_value name = nullptr;
  napi_create_string_utf8(env, "nyx_settle", NAPI_AUTO_LENGTH, &name);
  // The context owns a share of the settlement until finalize.
  auto* context = new std::shared_ptr<Settlement>(s);
  napi_status status = napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, context, finalize,
                                                       context, call_js, &s->tsfn_);
  if (status != napi_ok) {
    delete context;
    // The promise is dropped unsettled along with the throw.
    if (s->receiver_) napi_delete_reference(env, s->receiver_);
    throw Napi::Error::New(env, "Failed to create threadsafe function");
  }
  s->tsfn_alive_ = true;
  return s;
}

void Settlement::post(Outcome outcome) {
  // Held across the non-blocking call only, so the environment's teardown
  // (finalize) cannot free the thread-safe function under it; the JavaScript
  // thread takes this lock nowhere else.
  std::lock_guard lock(mu_);
  if (posted_) return;
  posted_ = true;
  if (!tsfn_alive_) return;
  outcome_ = std::move(outcome);
  napi_call_threadsafe_function(tsfn_, nullptr, napi_tsfn_nonblocking);
  napi_release_threadsafe_function(tsfn_, napi_tsfn_release);
}

void Settlement::call_js(napi_env env, napi_value, void* context, void*) noexcept {
  if (!env) return;  // the environment is going; nothing to settle
  try {
    (*static_cast<std::shared_ptr<Settlement>*>(context))->settle(env);
  } catch (...) {
    clear_pending_exception(env);
  }
}

void Settlement::settle(napi_env env) {
  Napi::HandleScope scope(env);
  napi_value rejection = nullptr;
  if (auto* convert = std::get_if<Convert>(&*outcome_)) {
    napi_value value = nullptr;
    try {
      value = (*convert)(env);
    } catch (...) {
      // A conversion that failed in JavaScript leaves nothing pending.
      std::string pending = clear_pending_exception(env);
      JsFailure failure = failure_of(std::current_exception());
      if (failure.reason.empty()) failure.reason = pending;
      rejection = make_js_error(env, failure);
    }
    if (!rejection) napi_resolve_deferred(env, deferred_, value);
  } else {
    rejection = make_js_error(env, std::get<JsFailure>(*outcome_));
  }
  if (rejection) napi_reject_deferred(env, deferred_, rejection);
  deferred_ = nullptr;
  outcome_.reset();
  if (receiver_) {
    napi_delete_reference(env, receiver_);
    receiver_ = nullptr;
  }
}

void Settlement::finalize(napi_env /*env*/, void* data, void* /*hint*/) noexcept {
  auto* context = static_cast<std::shared_ptr<Settlement>*>(data);
  try {
    std::lock_guard lock((*context)->mu_);
    (*context)->tsfn_alive_ = false;
  } catch (...) {
  }
  // An unsettled promise and its reference go with the environment.
  delete context;
}

}  // namespace nyx::node::detail

/*
 * Carries calls from other threads to one JavaScript function through a Node-API threadsafe
 * function, and ends the waiting ones at teardown. create shares one State between the handle and
 * the finalizer, with a weak entry in the environment; post queues a call and remembers its reply;
 * callback_handle_call_js runs it on the JavaScript thread. Closing and posting exclude each
 * other, so a post is either tracked in time to be abandoned or refused.
 */
#include "sdk/node/callbacks/callback_handle_js.hpp"

#include <utility>

#include "sdk/node/callbacks/callback_environment_js.hpp"
#include "sdk/node/callbacks/safe_callback_js.hpp"
#include "sdk/node/js_error.hpp"
#include "sdk/node/push_pruned.hpp"

namespace nyx::node {

struct CallbackHandle::State {
  // Shared while posting or releasing, exclusive when the environment ends
  // the function (teardown or finalize): a post never meets a freed function.
  std::shared_mutex life_mu;
  napi_threadsafe_function tsfn = nullptr;
  bool alive = false;   // the function exists
  bool closed = false;  // the environment is being torn down

  std::mutex pending_mu;
  std::vector<std::weak_ptr<PendingReply>> pending;

  void track(const std::shared_ptr<PendingReply>& reply) {
    if (!reply) return;
    std::lock_guard lock(pending_mu);
    push_pruned(pending, reply);
  }

  // The list is swapped out first, so receivers run without pending_mu held. A reply already
  // delivered has an expired entry or ignores the abandon.
  void abandon_pending() {
    std::vector<std::weak_ptr<PendingReply>> taken;
    {
      std::lock_guard lock(pending_mu);
      taken.swap(pending);
    }
    for (auto& weak : taken) {
      if (auto reply = weak.lock()) reply->abandon();
    }
  }
};

namespace {

void callback_handle_call_js(napi_env env, napi_value js_cb, void*, void* data) noexcept {
  // Ownership comes first, so each way out destroys the call and thereby abandons a reply that was
  // not delivered.
  std::unique_ptr<PostedCall> call(static_cast<PostedCall*>(data));
  if (!env || !js_cb) return;  // torn down: dropping the call abandons its reply
  try {
    Napi::HandleScope scope(env);
    call->run(Napi::Env(env), Napi::Function(env, js_cb));
  } catch (...) {
    // No reply: the waiter sees a disconnected call.
  }
  try {
    clear_pending_exception(env);
    call.reset();
  } catch (...) {
  }
}

void callback_handle_finalize(napi_env, void* data, void*) noexcept {
  auto* context = static_cast<std::shared_ptr<CallbackHandle::State>*>(data);
  try {
    {
      // This scope must end before context is deleted, since that may free the State holding the
      // mutex.
      std::unique_lock life((*context)->life_mu);
      (*context)->alive = false;
      (*context)->closed = true;
    }
    (*context)->abandon_pending();
  } catch (...) {
  }
  delete context;
}

}  // namespace

std::shared_ptr<CallbackHandle> CallbackHandle::create(Napi::Env env, Napi::Value user) {
  Napi::Function wrapped = wrap_sync_callback(env, user);
  // Before the function exists: a failure here leaves none unreleased.
  CallbackEnvironment& environment = callback_environment(env);
  auto state = std::make_shared<State>();
  napi_value name = Napi::String::New(env, "nyx_callback");
  // The finalizer gets its own shared_ptr, so the State outlives the handle for as long as
  // Node-API may still use the function.
  auto* context = new std::shared_ptr<State>(state);
  // The 0 leaves the queue without a limit; the 1 is the single thread reference that the
  // destructor releases.
  napi_status status =
      napi_create_threadsafe_function(env, wrapped, nullptr, name, 0, 1, context, callback_handle_finalize,
                                      nullptr, callback_handle_call_js, &state->tsfn);
  if (status != napi_ok) {
    // A failed creation does not run the finalizer, so the context is freed here.
    delete context;
    throw Napi::Error::New(
        env, std::string("Failed to create threadsafe function: ") + std::string(status_name(status)));
  }
  state->alive = true;
  environment.track(state);
  return std::shared_ptr<CallbackHandle>(new CallbackHandle(std::move(state)));
}

CallbackHandle::~CallbackHandle() {
  try {
    std::shared_lock life(state_->life_mu);
    if (state_->alive && !state_->closed) napi_release_threadsafe_function(state_->tsfn, napi_tsfn_release);
  } catch (...) {
  }
}

std::optional<std::string> CallbackHandle::post(std::unique_ptr<PostedCall> call) {
  std::shared_lock life(state_->life_mu);
  if (!state_->alive || state_->closed) return std::string(status_name(napi_closing));
  // Must come before queueing: once queued, the call may already have been run and destroyed on
  // the JavaScript thread.
  state_->track(call->pending());
  napi_status status = napi_call_threadsafe_function(state_->tsfn, call.get(), napi_tsfn_nonblocking);
  if (status != napi_ok) return std::string(status_name(status));
  call.release();  // the JavaScript thread owns it now
  return std::nullopt;
}

void CallbackHandle::close() { close_callback_state(*state_); }

void close_callback_state(CallbackHandle::State& state) {
  {
    std::unique_lock life(state.life_mu);
    // Set before the replies are abandoned. The other way round, a post in between would be
    // tracked after the sweep and left waiting.
    state.closed = true;
  }
  state.abandon_pending();
}

}  // namespace nyx::node

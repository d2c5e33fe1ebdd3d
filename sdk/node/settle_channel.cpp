/*
 * Carries finished outcomes from worker threads to the JavaScript thread and settles their
 * promises there. A settlement is opened together with its promise, counted by expect, and later
 * posted; post queues it and asks for a wake unless one is pending, and drain settles the batch.
 * The queue and its flags sit under queue_mu_, the thread-safe function's life under life_mu_, and
 * the count of unsettled promises needs no lock because only the JavaScript thread touches it.
 * Each expect must be matched by one post, or the count stays above zero and keeps the event loop
 * running.
 */
#include "sdk/node/settle_channel.hpp"

#include <napi.h>

namespace nyx::node {

napi_value Settlement::open(napi_env env, napi_value receiver) {
  if (receiver && napi_create_reference(env, receiver, 1, &receiver_) != napi_ok) {
    throw Napi::Error::New(env, "Failed to create reference to `this`");
  }
  napi_value promise = nullptr;
  if (napi_create_promise(env, &deferred_, &promise) != napi_ok) {
    // settle will not run for a promise that was never made, so the reference taken above is given
    // back here.
    if (receiver_) napi_delete_reference(env, receiver_);
    receiver_ = nullptr;
    throw Napi::Error::New(env, "Failed to create promise");
  }
  return promise;
}

void Settlement::settle(napi_env env) {
  Napi::HandleScope scope(env);
  napi_value rejection = nullptr;
  if (failure_) {
    rejection = make_js_error(env, *failure_);
  } else {
    napi_value value = nullptr;
    try {
      value = convert(env);
    } catch (...) {
      rejection = rejection_of_current_exception(env);
    }
    // Resolving or rejecting uses up the deferred, so a conversion that threw must skip this and
    // go to the rejection below.
    if (!rejection) napi_resolve_deferred(env, deferred_, value);
  }
  if (rejection) napi_reject_deferred(env, deferred_, rejection);
  deferred_ = nullptr;
  if (receiver_) {
    napi_delete_reference(env, receiver_);
    receiver_ = nullptr;
  }
}

std::shared_ptr<SettleChannel> SettleChannel::open(napi_env env) {
  auto channel = std::make_shared<SettleChannel>();
  napi_value name = nullptr;
  napi_create_string_utf8(env, "nyx_settle", NAPI_AUTO_LENGTH, &name);
  // The context owns a share of the channel until finalize.
  auto* context = new std::shared_ptr<SettleChannel>(channel);
  if (napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, context, finalize, context, call_js,
                                      &channel->tsfn_) != napi_ok) {
    // Without a function there will be no finalize call to free the context.
    delete context;
    throw Napi::Error::New(env, "Failed to create threadsafe function");
  }
  // Idle until a promise is handed out: an environment with nothing in
  // flight may end.
  napi_unref_threadsafe_function(env, channel->tsfn_);
  channel->alive_ = true;
  return channel;
}

void SettleChannel::expect(napi_env env) {
  if (unsettled_++ == 0 && alive_) napi_ref_threadsafe_function(env, tsfn_);
}

void SettleChannel::post(std::unique_ptr<Settlement> settlement) {
  {
    std::lock_guard lock(queue_mu_);
    // Once closed, the environment is gone: nothing to settle; the value is
    // destroyed below, unlocked.
    if (closed_) return;
    queue_.push_back(std::move(settlement));
    // With three posts before the next drain, the first sets the flag and makes the call, and the
    // other two only queue.
    if (wake_pending_) return;  // the JavaScript thread will take this one too
    wake_pending_ = true;
  }
  std::shared_lock life(life_mu_);
  // alive_ is looked at again because finalize may have run since the queue's lock was released.
  if (alive_) napi_call_threadsafe_function(tsfn_, nullptr, napi_tsfn_nonblocking);
}

void SettleChannel::call_js(napi_env env, napi_value, void* context, void*) noexcept {
  if (!env) return;  // the environment is going; nothing to settle
  try {
    (*static_cast<std::shared_ptr<SettleChannel>*>(context))->drain(env);
  } catch (...) {
    clear_pending_exception(env);
  }
}

void SettleChannel::drain(napi_env env) {
  {
    std::lock_guard lock(queue_mu_);
    draining_.swap(queue_);
    // Cleared under the same lock as the swap: a later post sees false and wakes again. Cleared
    // after the loop, it could strand a settlement queued meanwhile.
    wake_pending_ = false;
  }
  for (auto& settlement : draining_) {
    try {
      settlement->settle(env);
    } catch (...) {
      clear_pending_exception(env);
    }
    settlement.reset();
    if (unsettled_ > 0) --unsettled_;
  }
  draining_.clear();
  if (unsettled_ == 0) napi_unref_threadsafe_function(env, tsfn_);
}

void SettleChannel::finalize(napi_env /*env*/, void* data, void* /*hint*/) noexcept {
  auto* context = static_cast<std::shared_ptr<SettleChannel>*>(data);
  SettleChannel& channel = **context;
  // Declared outside the locked blocks so that the settlements' destructors run with neither lock
  // held.
  std::vector<std::unique_ptr<Settlement>> dropped;
  try {
    {
      std::lock_guard lock(channel.queue_mu_);
      channel.closed_ = true;
      dropped.swap(channel.queue_);
    }
    std::unique_lock life(channel.life_mu_);
    channel.alive_ = false;
  } catch (...) {
  }
  // Unsettled promises and their references go with the environment.
  dropped.clear();
  // Must come last: this may be the final share, and channel refers into it.
  delete context;
}

}  // namespace nyx::node

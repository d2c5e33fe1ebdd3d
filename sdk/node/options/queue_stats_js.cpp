/*
 * Copies the queue's counters into a new JavaScript object. They are 32-bit, so a JavaScript
 * number holds them exactly.
 */
#include "sdk/node/options/queue_stats_js.hpp"

namespace nyx::node {

Napi::Object write_queue_stats(Napi::Env env, const QueueStats& stats) {
  Napi::Object out = Napi::Object::New(env);
  out.Set("totalPending", Napi::Number::New(env, stats.total_pending));
  out.Set("totalActive", Napi::Number::New(env, stats.total_active));
  out.Set("externalPending", Napi::Number::New(env, stats.external_pending));
  return out;
}

}  // namespace nyx::node

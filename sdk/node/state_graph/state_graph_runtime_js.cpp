/*
 * Binds the StateGraphRuntime members to JavaScript. A call arrives through js_method, the
 * callback unwraps `this`, reads its arguments into C++ values, hands them to the function in
 * state_graph_members and converts the result back. Objects come about in two ways: `new` runs
 * js_construct, which attaches a runtime itself, while forkAt and restore build the runtime first
 * and have the class make an object around it. The locking and the graph work stay in
 * JsStateGraphRuntime and its member functions.
 */
#include "sdk/node/state_graph/state_graph_runtime_js.hpp"

#include <optional>
#include <string>

#include "sdk/node/arguments.hpp"
#include "sdk/node/native_method.hpp"

namespace nyx::node {
namespace {

namespace members = state_graph_members;
using state_graph::GraphRuntime;

JsStateGraphRuntime& state_graph_runtime_of(const Napi::CallbackInfo& info) {
  return *kStateGraphRuntimeClass.unwrap_this(info);
}

// The holder contains a mutex and can be neither copied nor moved, so it is built on the heap and
// only its pointer changes hands. Each object made here gets a lock of its own, not yet poisoned.
Napi::Value wrap_state_graph_runtime(Napi::Env env, GraphRuntime runtime) {
  return kStateGraphRuntimeClass.make(env, std::make_unique<JsStateGraphRuntime>(std::move(runtime)));
}

Napi::Value js_construct(const Napi::CallbackInfo& info) {
  // Called as a plain function, `this` is the global object: never wrap that.
  if (!info.IsConstructCall())
    throw_state_graph_failure("Class constructor StateGraphRuntime cannot be invoked without 'new'");
  // The argument is converted before anything is attached, so a failed conversion leaves `this`
  // without a runtime.
  std::optional<std::string> correlation = read_optional_argument(info[0], read_string);
  GraphRuntime runtime;
  runtime.set_correlation_id(std::move(correlation));
  kStateGraphRuntimeClass.attach(info.Env(), info.This().As<Napi::Object>(),
                                 std::make_unique<JsStateGraphRuntime>(std::move(runtime)));
  return info.This();
}

// An object the module makes (forkAt, restore) gets its runtime afterwards.
napi_value state_graph_runtime_constructor(napi_env env, napi_callback_info cbinfo) noexcept {
  // Running js_construct during native construction would attach a fresh runtime to an object that
  // is about to receive another one. The bare `this` is returned instead.
  if (detail::native_construction_active()) {
    napi_value self = nullptr;
    // Only `this` is wanted, so the argument count, the arguments and the data pointer are passed
    // as null.
    napi_get_cb_info(env, cbinfo, nullptr, nullptr, &self, nullptr);
    return self;
  }
  return js_method<js_construct>(env, cbinfo);
}

Napi::Value js_branch_id(const Napi::CallbackInfo& info) {
  return Napi::String::New(info.Env(), members::branch_id(state_graph_runtime_of(info)));
}

Napi::Value js_version(const Napi::CallbackInfo& info) {
  napi_value out = nullptr;
  // JavaScript gets a number, which is exact only up to 2^53 - 1; larger versions that still fit
  // 64 bits are rounded.
  napi_create_int64(info.Env(), members::version(state_graph_runtime_of(info)), &out);
  return Napi::Value(info.Env(), out);
}

Napi::Value js_graph_json(const Napi::CallbackInfo& info) {
  return Napi::String::New(info.Env(), members::graph_json(state_graph_runtime_of(info)));
}

Napi::Value js_events_json(const Napi::CallbackInfo& info) {
  return Napi::String::New(info.Env(), members::events_json(state_graph_runtime_of(info)));
}

Napi::Value js_emit_custom(const Napi::CallbackInfo& info) {
  // `this` is unwrapped before the arguments are read, so a wrong receiver is reported ahead of a
  // bad argument.
  JsStateGraphRuntime& rt = state_graph_runtime_of(info);
  std::string name = read_string(info[0]);
  // emit_custom takes the payload as a view, so this local string has to stay alive until the call
  // returns.
  std::string payload = read_string(info[1]);
  return Napi::String::New(info.Env(), members::emit_custom(rt, std::move(name), payload));
}

Napi::Value js_run_goal(const Napi::CallbackInfo& info) {
  JsStateGraphRuntime& rt = state_graph_runtime_of(info);
  std::string goal = read_string(info[0]);
  return Napi::String::New(info.Env(), members::run_goal(rt, std::move(goal)));
}

Napi::Value js_propose_patch(const Napi::CallbackInfo& info) {
  JsStateGraphRuntime& rt = state_graph_runtime_of(info);
  std::string patch = read_string(info[0]);
  return Napi::Boolean::New(info.Env(), members::propose_patch(rt, patch));
}

Napi::Value js_fork_at(const Napi::CallbackInfo& info) {
  JsStateGraphRuntime& rt = state_graph_runtime_of(info);
  // The sequence is read as signed so that a negative one reaches fork_at, which refuses it with
  // its own text before taking the lock.
  const std::int64_t sequence = read_i64(info[0]);
  return wrap_state_graph_runtime(info.Env(), members::fork_at(rt, sequence));
}

Napi::Value js_restore(const Napi::CallbackInfo& info) {
  // No `this` is unwrapped, since restore is static and starts from the events text alone.
  std::string events = read_string(info[0]);
  return wrap_state_graph_runtime(info.Env(), members::restore(events));
}

Napi::Value js_diff_json(const Napi::CallbackInfo& info) {
  JsStateGraphRuntime& rt = state_graph_runtime_of(info);
  // The argument has to be an object of this class too. It may be the receiver itself, as in
  // a.diffJson(a), because diff_json never holds both locks at once.
  JsStateGraphRuntime& other = *kStateGraphRuntimeClass.recover(info[0]);
  return Napi::String::New(info.Env(), members::diff_json(rt, other));
}

}  // namespace

void register_state_graph_runtime_class(Napi::Env env, Napi::Object exports) {
  // Getters too are writable, enumerable and configurable here.
  auto getter = [](const char* name, napi_callback callback) {
    napi_property_descriptor d = getter_property(name, callback);
    // Combining the flags gives an integer, hence the cast back; the attributes getter_property
    // chose are kept and the writable bit is added.
    d.attributes = static_cast<napi_property_attributes>(d.attributes | napi_writable);
    return d;
  };
  // branchId and version are read as properties, while the others are called. napi_static puts
  // restore on the constructor, so it is reached as StateGraphRuntime.restore(events).
  const std::vector<napi_property_descriptor> properties = {
      getter("branchId", js_method<js_branch_id>),
      getter("version", js_method<js_version>),
      method_property("graphJson", js_method<js_graph_json>),
      method_property("eventsJson", js_method<js_events_json>),
      method_property("emitCustom", js_method<js_emit_custom>),
      method_property("runGoal", js_method<js_run_goal>),
      method_property("proposePatch", js_method<js_propose_patch>),
      method_property("forkAt", js_method<js_fork_at>),
      napi_property_descriptor{"restore", nullptr, js_method<js_restore>, nullptr, nullptr, nullptr,
                               napi_static, nullptr},
      method_property("diffJson", js_method<js_diff_json>),
  };
  exports.Set("StateGraphRuntime",
              kStateGraphRuntimeClass.define(env, properties, state_graph_runtime_constructor));
}

}  // namespace nyx::node

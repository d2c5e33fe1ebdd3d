/*
 * Wraps a host function in JavaScript so that its result or its throw comes back as an envelope
 * object, and reads that envelope in C++. wrap_sync_callback builds the wrapper at registration;
 * for each call json_to_callback_argument makes the argument, the wrapper runs the function, and
 * decode_callback_outcome yields either the value or a failure text. A returned thenable counts as
 * a failure, because the answer must be there when the call returns; its rejection is given an
 * empty handler so that it does not surface as unhandled.
 */
#include "sdk/node/callbacks/safe_callback_js.hpp"

#include <cstdint>
#include <string_view>

#include "sdk/node/js_error.hpp"

namespace nyx::node {

namespace {

// Not strict-mode code: for the host's function `this` is the global object.
constexpr std::string_view kSafeCallbackSource = R"JS((function nyxCreateSafeSyncCallback(callback) {
  function fail(thrown) {
    var text = "JavaScript callback failed";
    try {
      if (thrown !== null && thrown !== undefined) {
        var message = thrown.message;
        text = typeof message === "string" ? message : String(thrown);
      }
    } catch (ignored) {
    }
    return { __nyxSafeCallbackV1: true, ok: false, error: text };
  }
  return function nyxSafeSyncCallback() {
    var args = Array.prototype.slice.call(arguments);
    var value;
    try {
      value = callback.apply(this, args);
    } catch (thrown) {
      return fail(thrown);
    }
    if (value !== null && (typeof value === "object" || typeof value === "function")) {
      var then;
      try {
        then = value.then;
      } catch (thrown) {
        return fail(thrown);
      }
      if (typeof then === "function") {
        try {
          then.call(value, undefined, function () {});
        } catch (ignored) {
        }
        return fail(new TypeError("callback must return synchronously"));
      }
    }
    return { __nyxSafeCallbackV1: true, ok: true, value: value };
  };
}))JS";

constexpr std::string_view kMalformedEnvelope = "JavaScript callback bridge returned a malformed envelope";
// The outermost value has depth 0. A string inside 128 arrays sits at depth 128 and passes; one
// more array puts it at 129 and throws. The limit also bounds the recursion on the native stack.
constexpr int kMaxArgumentDepth = 128;

// Takes the pending exception's text and clears it, so the Napi::Error built from the result is
// not raised on top of one still pending. The fallback serves when that text is empty.
std::string pending_or(Napi::Env env, std::string fallback) {
  std::string pending = clear_pending_exception(env);
  return pending.empty() ? fallback : pending;
}

// A throw from here happens while the arguments are being made, so the host function is not called
// and the waiter sees a disconnected call.
Napi::Value callback_argument_at(Napi::Env env, const json::Value& value, int depth) {
  if (depth > kMaxArgumentDepth)
    throw JsException(std::string(kGenericFailure), "callback argument nested too deeply");
  switch (value.type()) {
    case json::Value::value_t::null: return env.Null();
    case json::Value::value_t::boolean: return Napi::Boolean::New(env, value.get<bool>());
    case json::Value::value_t::string: return Napi::String::New(env, value.get_ref<const std::string&>());
    case json::Value::value_t::number_unsigned: {
      const auto n = value.get<std::uint64_t>();
      // The host sees two JavaScript types depending on size: 4294967295 arrives as a Number,
      // 4294967296 as a BigInt. A function doing arithmetic on such a value must expect both.
      if (n <= 4294967295u) return Napi::Number::New(env, static_cast<double>(n));
      return Napi::BigInt::New(env, n);
    }
    case json::Value::value_t::number_integer: {
      const auto n = value.get<std::int64_t>();
      // Same upper bound as for unsigned values, so a positive count gets the same JavaScript type
      // whichever way the JSON value stores it.
      if (n > 4294967295) return Napi::BigInt::New(env, n);
      return Napi::Number::New(env, static_cast<double>(n));
    }
    case json::Value::value_t::number_float: return Napi::Number::New(env, value.get<double>());
    case json::Value::value_t::array: {
      auto out = Napi::Array::New(env, value.size());
      std::uint32_t i = 0;
      for (const auto& element : value) out.Set(i++, callback_argument_at(env, element, depth + 1));
      return out;
    }
    case json::Value::value_t::object: {
      auto out = Napi::Object::New(env);
      // Defined, not assigned: a model's "__proto__" key stays an own member.
      for (const auto& [key, member] : value.items()) {
        out.DefineProperty(Napi::PropertyDescriptor::Value(key, callback_argument_at(env, member, depth + 1),
                                                           napi_default_jsproperty));
      }
      return out;
    }
    // Kinds without a case above, such as binary, become null.
    default: return env.Null();
  }
}

}  // namespace

Napi::Function wrap_sync_callback(Napi::Env env, Napi::Value user) {
  napi_value source = Napi::String::New(env, kSafeCallbackSource.data(), kSafeCallbackSource.size());
  napi_value factory = nullptr;
  // The source is one parenthesised function expression, so running the script yields the factory
  // itself and defines no global name.
  if (napi_run_script(env, source, &factory) != napi_ok) {
    throw Napi::Error::New(env, pending_or(env, "failed to evaluate the JavaScript callback safety wrapper"));
  }
  napi_value argv[] = {user};
  napi_value wrapped = nullptr;
  if (napi_call_function(env, env.Undefined(), factory, 1, argv, &wrapped) != napi_ok) {
    throw Napi::Error::New(env, pending_or(env, "JavaScript callback failed"));
  }
  napi_valuetype type = napi_undefined;
  if (napi_typeof(env, wrapped, &type) != napi_ok || type != napi_function) {
    throw Napi::Error::New(env, "failed to construct the JavaScript callback safety wrapper");
  }
  return Napi::Function(env, wrapped);
}

// Does not throw for a bad envelope: a missing marker, a non-boolean ok or a throwing property
// read becomes a CallbackFailure, which the reply function handles like a failed callback.
CallbackOutcome decode_callback_outcome(Napi::Env env, Napi::Value envelope) {
  if (!envelope.IsObject()) return CallbackFailure{std::string(kMalformedEnvelope)};
  auto object = envelope.As<Napi::Object>();
  try {
    Napi::Value marker = object.Get("__nyxSafeCallbackV1");
    if (!marker.IsBoolean() || !marker.As<Napi::Boolean>().Value()) {
      return CallbackFailure{std::string(kMalformedEnvelope)};
    }
    Napi::Value ok = object.Get("ok");
    if (!ok.IsBoolean()) return CallbackFailure{std::string(kMalformedEnvelope)};
    // The value is still a handle of the current scope, so the reply function must turn it into
    // plain data before the call's HandleScope closes.
    if (ok.As<Napi::Boolean>().Value()) return object.Get("value");
    Napi::Value error = object.Get("error");
    if (!error.IsString()) return CallbackFailure{"JavaScript callback failed"};
    return CallbackFailure{error.As<Napi::String>().Utf8Value()};
  } catch (...) {
    // A failed property read can leave its exception pending, which would disturb the Node-API
    // calls that follow.
    clear_pending_exception(env);
    return CallbackFailure{std::string(kMalformedEnvelope)};
  }
}

Napi::Value json_to_callback_argument(Napi::Env env, const json::Value& value) {
  return callback_argument_at(env, value, 0);
}

// Joins status and reason: status "A" with reason "b" gives "A, b", and with an empty reason just
// "A", without a trailing comma.
std::string failure_display(const std::exception_ptr& error) {
  JsFailure failure = failure_of(error);
  if (failure.reason.empty()) return failure.status;
  return failure.status + ", " + failure.reason;
}

}  // namespace nyx::node

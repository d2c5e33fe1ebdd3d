/*
 * Carries failures across the Node-API boundary in both directions. Outward, failure_of reduces a
 * C++ exception to a status and a reason, make_js_error builds an Error from the pair, and the
 * caller throws it or rejects a promise with it. Inward, clear_pending_exception takes a
 * JavaScript exception out of the environment and keeps only its text.
 * rejection_of_current_exception joins both for code that is inside a catch block.
 */
#include "sdk/node/js_error.hpp"

#include <array>

#include <fmt/format.h>
#include <napi.h>

#include "core/error/code_error.hpp"

namespace nyx::node {

std::string_view status_name(napi_status status) {
  // Indexed by the numeric napi_status, so the order must follow that enumeration: 0 gives "Ok", 9
  // gives "GenericFailure", and 23 is already past the end.
  static constexpr std::array<std::string_view, 23> kNames = {
      "Ok",
      "InvalidArg",
      "ObjectExpected",
      "StringExpected",
      "NameExpected",
      "FunctionExpected",
      "NumberExpected",
      "BooleanExpected",
      "ArrayExpected",
      "GenericFailure",
      "PendingException",
      "Cancelled",
      "EscapeCalledTwice",
      "HandleScopeMismatch",
      "CallbackScopeMismatch",
      "QueueFull",
      "Closing",
      "BigintExpected",
      "DateExpected",
      "ArrayBufferExpected",
      "DetachableArraybufferExpected",
      "WouldDeadlock",
      "NoExternalBuffersAllowed",
  };
  const auto i = static_cast<std::size_t>(status);
  return i < kNames.size() ? kNames[i] : std::string_view("Unknown");
}

JsFailure node_code_error(error::CodeError error) {
  return {std::string(kGenericFailure), fmt::format("[NYX_CODE_ERROR:{}] {}", error.code(), error.message())};
}

napi_value make_js_error(napi_env env, const JsFailure& failure) {
  napi_value code = nullptr;
  napi_value message = nullptr;
  napi_value error = nullptr;
  // Lengths are passed explicitly, so a NUL inside the text does not cut it short.
  napi_create_string_utf8(env, failure.status.data(), failure.status.size(), &code);
  napi_create_string_utf8(env, failure.reason.data(), failure.reason.size(), &message);
  napi_create_error(env, code, message, &error);
  return error;
}

void throw_to_js(napi_env env, napi_value error) noexcept { napi_throw(env, error); }

// Rethrowing is how the stored exception's type is found, so the pointer must not be null.
// JsException derives from std::exception and has to be caught before it, or its own status would
// be replaced by "GenericFailure".
JsFailure failure_of(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const JsException& e) {
    return e.failure();
  } catch (const error::CodeError& e) {
    return node_code_error(e);
  } catch (const Napi::Error& e) {
    return {std::string(kGenericFailure), e.Message()};
  } catch (const std::exception& e) {
    return {std::string(kGenericFailure), e.what()};
  } catch (...) {
    return {std::string(kGenericFailure), "unknown failure"};
  }
}

std::string clear_pending_exception(napi_env env) {
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) != napi_ok || !pending) return {};
  napi_value exception = nullptr;
  // The exception is cleared before it is turned into text, because Node-API refuses to run a
  // coercion while one is pending.
  if (napi_get_and_clear_last_exception(env, &exception) != napi_ok) return {};
  napi_value text = nullptr;
  if (napi_coerce_to_string(env, exception, &text) != napi_ok) {
    // Coercion itself may throw (a Symbol); that one is dropped too.
    bool again = false;
    napi_is_exception_pending(env, &again);
    if (again) napi_get_and_clear_last_exception(env, &exception);
    return "JavaScript exception";
  }
  std::size_t size = 0;
  // The first call only measures. For "boom" it gives 4, and the second call may then write 5
  // bytes, the last being the NUL that lands on the string's own terminator.
  napi_get_value_string_utf8(env, text, nullptr, 0, &size);
  std::string out(size, '\0');
  napi_get_value_string_utf8(env, text, out.data(), size + 1, &size);
  return out;
}

napi_value rejection_of_current_exception(napi_env env) {
  std::string pending = clear_pending_exception(env);
  JsFailure failure = failure_of(std::current_exception());
  // Only the reason is filled in; the status stays the one failure_of chose.
  if (failure.reason.empty()) failure.reason = std::move(pending);
  return make_js_error(env, failure);
}

}  // namespace nyx::node

#pragma once

// How failures reach JavaScript: a status name and a reason. The status
// becomes the `code` property of the thrown or rejecting Error.

#include <exception>
#include <string>
#include <string_view>

#include <node_api.h>

#include "sdk/node/js_failure.hpp"

namespace nyx::error {
class CodeError;
}

namespace nyx::node {

// The Node-API name of a status ("ObjectExpected"); "Unknown" outside its range.
std::string_view status_name(napi_status status);

// "[NYX_CODE_ERROR:{code}] {message}" with status "GenericFailure".
JsFailure node_code_error(error::CodeError error);

// An Error whose message is the reason and whose `code` is the status.
napi_value make_js_error(napi_env env, const JsFailure& failure);

// Throws `error` into JavaScript. A refused throw (the environment is being
// torn down, a Worker terminated) is dropped: no one is left to catch it.
void throw_to_js(napi_env env, napi_value error) noexcept;

// The failure an exception in flight stands for: a JsException as it is, a
// CodeError tagged, anything else "GenericFailure" with its text.
JsFailure failure_of(const std::exception_ptr& error);

// Clears a pending JavaScript exception, if any, so a callback can return to
// Node-API cleanly; gives its message.
std::string clear_pending_exception(napi_env env);

// The Error a promise is rejected with for the exception being handled: a
// conversion that failed in JavaScript leaves nothing pending, and its
// message stands in for a failure without text. Only inside a catch block.
napi_value rejection_of_current_exception(napi_env env);

}  // namespace nyx::node

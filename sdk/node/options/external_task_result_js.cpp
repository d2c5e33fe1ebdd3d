/*
 * Reads the result of an externally run task from a JavaScript object straight into the core's
 * type, with no host struct in between.
 */
#include "sdk/node/options/external_task_result_js.hpp"

#include "sdk/node/arguments.hpp"
#include "sdk/node/js_to_json.hpp"

namespace nyx::node {

queue::ExternalTaskResult read_external_task_result(const Napi::Value& v) {
  FieldReader r(read_object(v), "ExternalTaskResult");
  queue::ExternalTaskResult out;
  out.success = r.required("success", read_bool);
  // When no value comes back, the field keeps its initial state.
  if (auto result = r.optional("result", js_to_json)) out.result = std::move(*result);
  out.error = r.optional("error", read_string);
  return out;
}

}  // namespace nyx::node

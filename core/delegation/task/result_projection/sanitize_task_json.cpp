/*
 * Rebuilds a JSON value recursively, replacing each string value with the provider's sanitised
 * form and leaving the input untouched. Arrays keep their order and length.
 */
#include "core/delegation/task/result_projection/sanitize_task_json.hpp"

#include <string>

namespace nyx::tools::task {

json::Value sanitize_task_json(security::SecurityProvider& provider, const json::Value& value) {
  if (value.is_string()) return provider.sanitize_output(value.get_ref<const std::string&>());
  if (value.is_array()) {
    json::Value out = json::Value::array();
    for (const auto& item : value) out.push_back(sanitize_task_json(provider, item));
    return out;
  }
  if (value.is_object()) {
    json::Value out = json::Value::object();
    // Keys go over as they are, so fields can still be looked up by name.
    for (const auto& [key, item] : value.items()) out[key] = sanitize_task_json(provider, item);
    return out;
  }
  return value;
}

}  // namespace nyx::tools::task

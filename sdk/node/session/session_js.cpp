/*
 * Builds the JavaScript Session class and puts it on the module's exports. Its getters read fields
 * directly from the core session held behind `this`, so they answer at once and start no task. At
 * registration the identity properties and those of the method groups are gathered in one table,
 * which is sorted and then used to define the class a single time.
 */
#include "sdk/node/session/session_js.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "sdk/node/native_method.hpp"
#include "sdk/node/session/session_groups_js.hpp"

namespace nyx::node {

namespace {

// Absent text becomes null, not undefined, and an empty string stays an empty string, so a host
// can tell "not set" from "set to nothing".
Napi::Value session_optional_text(Napi::Env env, const std::optional<std::string>& text) {
  if (!text) return env.Null();
  return Napi::String::New(env, *text);
}

Napi::Value session_id_getter(const Napi::CallbackInfo& info) {
  return Napi::String::New(info.Env(), kSessionClass.unwrap_this(info)->session_id);
}

Napi::Value session_workspace_getter(const Napi::CallbackInfo& info) {
  // Node's strings replace bytes that are not UTF-8, as path display does.
  return Napi::String::New(info.Env(), kSessionClass.unwrap_this(info)->workspace);
}

Napi::Value session_init_warning_getter(const Napi::CallbackInfo& info) {
  return session_optional_text(info.Env(), kSessionClass.unwrap_this(info)->init_warning);
}

Napi::Value session_tenant_id_getter(const Napi::CallbackInfo& info) {
  return session_optional_text(info.Env(), kSessionClass.unwrap_this(info)->tenant_id);
}

Napi::Value session_principal_getter(const Napi::CallbackInfo& info) {
  return session_optional_text(info.Env(), kSessionClass.unwrap_this(info)->principal);
}

Napi::Value session_agent_template_id_getter(const Napi::CallbackInfo& info) {
  return session_optional_text(info.Env(), kSessionClass.unwrap_this(info)->agent_template_id);
}

Napi::Value session_correlation_id_getter(const Napi::CallbackInfo& info) {
  return session_optional_text(info.Env(), kSessionClass.unwrap_this(info)->correlation_id);
}

// Exposed as a method, unlike the identity values around it, so a host has to write isClosed();
// the bare property is a function and always truthy.
Napi::Value session_is_closed(const Napi::CallbackInfo& info) {
  return Napi::Boolean::New(info.Env(), kSessionClass.unwrap_this(info)->is_closed());
}

// A getter is read without parentheses and a method is called, so moving an entry from one helper
// to the other changes how hosts must use it.
void identity_group(std::vector<napi_property_descriptor>& p) {
  p.push_back(getter_property("agentTemplateId", js_method<session_agent_template_id_getter>));
  p.push_back(getter_property("correlationId", js_method<session_correlation_id_getter>));
  p.push_back(getter_property("initWarning", js_method<session_init_warning_getter>));
  p.push_back(method_property("isClosed", js_method<session_is_closed>));
  p.push_back(getter_property("principal", js_method<session_principal_getter>));
  p.push_back(getter_property("sessionId", js_method<session_id_getter>));
  p.push_back(getter_property("tenantId", js_method<session_tenant_id_getter>));
  p.push_back(getter_property("workspace", js_method<session_workspace_getter>));
}

}  // namespace

// The sort reads utf8name, so each group has to name its properties that way; a descriptor named
// through a napi_value has a null there, which strcmp cannot take. The comparison is by bytes:
// "cancelAndSettle" comes before "cancelAsync" because 'n' is less than 's'.
void register_session_class(Napi::Env env, Napi::Object exports) {
  std::vector<napi_property_descriptor> properties;
  identity_group(properties);
  for (SessionMethodGroup group : session_method_groups()) group(properties);
  // One table, in the order of the properties' names.
  std::stable_sort(properties.begin(), properties.end(),
                   [](const auto& a, const auto& b) { return std::strcmp(a.utf8name, b.utf8name) < 0; });
  exports.Set("Session", kSessionClass.define(env, properties));
}

}  // namespace nyx::node

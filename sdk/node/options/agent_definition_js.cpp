/*
 * Turns agent definitions, already reduced to host types, into plain JavaScript objects, one by
 * one or as an array.
 */
#include "sdk/node/options/agent_definition_js.hpp"

namespace nyx::node {

Napi::Object write_agent_definition(Napi::Env env, const JsAgentDefinition& definition) {
  Napi::Object out = Napi::Object::New(env);
  out.Set("name", definition.name);
  out.Set("description", definition.description);
  out.Set("native", definition.native);
  out.Set("hidden", definition.hidden);
  // An absent optional leaves the key out altogether rather than setting it to undefined, so
  // `"model" in object` is false for it.
  if (definition.model) out.Set("model", *definition.model);
  if (definition.prompt) out.Set("prompt", *definition.prompt);
  if (definition.max_steps) out.Set("maxSteps", Napi::Number::New(env, *definition.max_steps));
  if (definition.confirmation_inheritance)
    out.Set("confirmationInheritance", *definition.confirmation_inheritance);
  return out;
}

Napi::Array write_agent_definitions(Napi::Env env, const std::vector<JsAgentDefinition>& definitions) {
  // Created at its final length, then filled by index, so input order is kept and an empty list
  // gives an empty array.
  Napi::Array out = Napi::Array::New(env, definitions.size());
  for (std::uint32_t i = 0; i < definitions.size(); ++i)
    out.Set(i, write_agent_definition(env, definitions[i]));
  return out;
}

}  // namespace nyx::node

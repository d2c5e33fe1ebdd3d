/*
 * Decides whether a schema needs a wrapper, builds that wrapper, and takes values back out of it.
 * The member names "elements" and "value" have to agree between wrapping and projection.
 */
#include "core/llm/structured/schema_envelope.hpp"

#include <string_view>

namespace nyx::llm::structured {

namespace {

// Only a string `type` can match; a list such as `["object"]` does not.
bool type_is(const json::Value& schema, std::string_view type) {
  auto it = schema.find("type");
  return it != schema.end() && it->is_string() && it->get_ref<const std::string&>() == type;
}

json::Value wrap(const char* member, const json::Value& schema) {
  json::Value out = json::Value::object();
  out["type"] = "object";
  out["required"] = json::Value::array({member});
  out["additionalProperties"] = false;
  out["properties"] = json::Value::object();
  out["properties"][member] = schema;
  return out;
}

}  // namespace

SchemaEnvelope::Kind SchemaEnvelope::for_schema(const json::Value& schema) {
  if (!schema.is_object()) return Kind::Value;
  // Tested before the array case, so a schema with `properties` or `required` is Direct whatever
  // its `type`.
  if (type_is(schema, "object") || schema.contains("properties") || schema.contains("required")) {
    return Kind::Direct;
  }
  if (type_is(schema, "array")) return Kind::Elements;
  return Kind::Value;
}

json::Value SchemaEnvelope::response_schema(Kind kind, const json::Value& schema) {
  switch (kind) {
    case Kind::Direct: return schema;
    case Kind::Elements: return wrap("elements", schema);
    case Kind::Value: return wrap("value", schema);
  }
  return schema;
}

std::optional<json::Value> SchemaEnvelope::project_partial(Kind kind, const json::Value& value,
                                                           bool partial) {
  // The temporary copy selects the rvalue overload, which may then move out of it.
  return project_partial(kind, json::Value(value), partial);
}

std::optional<json::Value> SchemaEnvelope::project_partial(Kind kind, json::Value&& value, bool partial) {
  if (kind == Kind::Direct) return std::move(value);
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(kind == Kind::Elements ? "elements" : "value");
  if (it == value.end()) return std::nullopt;
  if (kind == Kind::Value) return std::move(*it);
  if (!it->is_array()) return std::nullopt;
  json::Value elements = std::move(*it);
  // The guard keeps `size() - 1` from wrapping around on an empty array; `["a","b"]` becomes
  // `["a"]`.
  if (partial && !elements.empty()) elements.erase(elements.size() - 1);
  return elements;
}

}  // namespace nyx::llm::structured

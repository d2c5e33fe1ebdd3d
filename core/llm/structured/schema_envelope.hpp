#pragma once

#include <cstdint>
#include <optional>

#include "base/json/value.hpp"

namespace nyx::llm::structured {

// How a caller's schema is shown to a provider whose native formats and forced
// tool calls take object schemas only. Callers always get the unwrapped value.
struct SchemaEnvelope {
  enum class Kind : std::uint8_t {
    Direct = 0,    // object schemas, passed as they are
    Elements = 1,  // array schemas, wrapped as {"elements": [...]}
    Value = 2,     // everything else, wrapped as {"value": ...}
  };

  static Kind for_schema(const json::Value& schema);

  // The provider-facing schema.
  static json::Value response_schema(Kind kind, const json::Value& schema);

  // The caller-facing form of a provider-facing value, or nothing. With
  // `partial` (the value was closed from an unfinished text) the last array
  // element of an Elements value is dropped, as it may be cut short.
  static std::optional<json::Value> project_partial(Kind kind, const json::Value& value, bool partial);
  // The same, taking the value over instead of copying it.
  static std::optional<json::Value> project_partial(Kind kind, json::Value&& value, bool partial);
};

using EnvelopeKind = SchemaEnvelope::Kind;

}  // namespace nyx::llm::structured

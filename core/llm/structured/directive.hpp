#pragma once

#include <optional>
#include <string>
#include <variant>

#include "base/json/value.hpp"

namespace nyx::llm::structured {

// A native output format of the provider.
struct ResponseFormat {
  // The provider's JSON-object mode (no schema).
  struct JsonObject {
    friend bool operator==(const JsonObject&, const JsonObject&) = default;
  };
  // The provider's JSON-schema mode.
  struct NamedSchema {
    std::string name;
    json::Value schema;  // the provider-facing schema
    friend bool operator==(const NamedSchema&, const NamedSchema&) = default;
  };

  std::variant<JsonObject, NamedSchema> value;

  ResponseFormat(JsonObject f) : value(f) {}
  ResponseFormat(NamedSchema f) : value(std::move(f)) {}

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }

  friend bool operator==(const ResponseFormat&, const ResponseFormat&) = default;
};

// What a provider request adds for schema-bound output.
struct StructuredDirective {
  std::optional<std::string> tool_choice;  // the one tool the model must call
  std::optional<ResponseFormat> response_format;

  friend bool operator==(const StructuredDirective&, const StructuredDirective&) = default;
};

}  // namespace nyx::llm::structured

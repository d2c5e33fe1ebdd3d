#pragma once

#include <string>

#include "base/json/shared_value.hpp"
#include "base/json/value.hpp"
#include "base/json/writer.hpp"

namespace nyx::llm {

// A tool offered to the model.
struct ToolDefinition {
  std::string name;  // as the model must use it
  std::string description;
  json::SharedValue parameters;  // the JSON Schema of the arguments, shared by copies

  void to_json(json::Writer& w) const;
  json::Value to_value() const;
  static ToolDefinition from_json(const json::Value& v);

  friend bool operator==(const ToolDefinition&, const ToolDefinition&) = default;
};

// A tool call the model asked for. No JSON form of its own.
struct ToolCall {
  std::string id;  // the provider's call id
  std::string name;
  json::Value arguments;

  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};

}  // namespace nyx::llm

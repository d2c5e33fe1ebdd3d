#pragma once

#include <string>
#include <variant>
#include <vector>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"
#include "core/llm/image_source.hpp"

namespace nyx::llm {

// One part of a tool result, tagged by "type": {"type": "text", "text"} or
// {"type": "image", "source"}.
struct ToolResultContent {
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct Image {
    ImageSource source;
    friend bool operator==(const Image&, const Image&) = default;
  };

  std::variant<Text, Image> value;

  ToolResultContent(Text t) : value(std::move(t)) {}
  ToolResultContent(Image i) : value(std::move(i)) {}

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }

  void to_json(json::Writer& w) const;
  json::Value to_value() const;
  static ToolResultContent from_json(const json::Value& v);

  friend bool operator==(const ToolResultContent&, const ToolResultContent&) = default;
};

// The content of a tool result: one plain text, written as a JSON string, or
// a list of parts, written as a JSON array. It carries no tag; a reader tries
// the string form first.
struct ToolResultContentField {
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct Parts {
    std::vector<ToolResultContent> parts;
    friend bool operator==(const Parts&, const Parts&) = default;
  };

  std::variant<Text, Parts> value;

  ToolResultContentField(Text t) : value(std::move(t)) {}
  ToolResultContentField(Parts p) : value(std::move(p)) {}

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }

  // The text itself, or the texts of the text parts joined by "\n" (image
  // parts skipped).
  std::string as_text() const;

  void to_json(json::Writer& w) const;
  json::Value to_value() const;
  static ToolResultContentField from_json(const json::Value& v);

  friend bool operator==(const ToolResultContentField&, const ToolResultContentField&) = default;
};

}  // namespace nyx::llm

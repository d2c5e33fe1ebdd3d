#pragma once

#include <string>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"

namespace nyx::llm {

// The image data of an image block or an image part of a tool result.
struct ImageSource {
  std::string type;        // encoding of `data`; "base64" whenever the runtime builds one
  std::string media_type;  // e.g. "image/png"
  std::string data;        // the encoded image

  void to_json(json::Writer& w) const;
  json::Value to_value() const;
  static ImageSource from_json(const json::Value& v);

  friend bool operator==(const ImageSource&, const ImageSource&) = default;
};

}  // namespace nyx::llm

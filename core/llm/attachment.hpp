#pragma once

#include <string>

#include "core/llm/content_block.hpp"

namespace nyx::llm {

// Data handed in with a prompt or returned by a tool. It has no JSON form of
// its own: it enters a conversation only as an image block or image part.
struct Attachment {
  std::string data;  // raw bytes
  std::string media_type;

  // An Image block with source type "base64", this media type and the bytes
  // in standard padded base64.
  ContentBlock to_content_block() const;
  ImageSource to_image_source() const;

  friend bool operator==(const Attachment&, const Attachment&) = default;
};

}  // namespace nyx::llm

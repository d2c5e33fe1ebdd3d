/*
 * Wraps an attachment's raw bytes as an image block, encoding them in base64 again on every call.
 */
#include "core/llm/attachment.hpp"

#include "base/encoding/base64.hpp"

namespace nyx::llm {

ImageSource Attachment::to_image_source() const {
  return ImageSource{"base64", media_type, encoding::base64_encode(data)};
}

ContentBlock Attachment::to_content_block() const { return ContentBlock::Image{to_image_source()}; }

}  // namespace nyx::llm

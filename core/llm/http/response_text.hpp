#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nyx::llm::http {

// A body as text, decoded with the charset of its Content-Type (UTF-8 when it
// names none or one that is not known); bytes that do not decode become U+FFFD.
std::string decode_body_text(std::string_view bytes, std::optional<std::string_view> content_type);

}  // namespace nyx::llm::http

#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nyx::tools {

// A text of at most `max_bytes` bytes as it is; a longer one as its head (up
// to max_bytes / 2 bytes) and tail (up to the rest), cut on character
// boundaries, around the line "... [{n} bytes omitted from middle] ...".
std::string bounded_head_tail(std::string_view text, std::size_t max_bytes);

}  // namespace nyx::tools

#pragma once

#include <string_view>

// Trimming of Unicode white space (the White_Space property, see
// char_properties.hpp), not the ASCII/locale notion of isspace; trim_blanks
// for protocol text. The results view into the argument.
namespace nyx::text {

std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
std::string_view trim(std::string_view s);

// Spaces and tabs only, the optional white space around HTTP header values and
// media-type parameters.
std::string_view trim_blanks(std::string_view s);

}  // namespace nyx::text

#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

// Words of a text: the runs between Unicode white space (the White_Space
// property, see char_properties.hpp), never empty. The views point into the
// argument.
namespace nyx::text {

std::vector<std::string_view> split_white_space(std::string_view text);

// The number of words, without collecting them.
std::size_t count_words(std::string_view text);

}  // namespace nyx::text

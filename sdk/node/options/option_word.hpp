#pragma once

#include <string>
#include <string_view>

namespace nyx::node {

// An enumerated word of an option object as it is compared: surrounding white
// space removed, ASCII letters lower-cased, every other character kept.
std::string normalised_option_word(std::string_view text);

}  // namespace nyx::node

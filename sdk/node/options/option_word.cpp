/*
 * Gives the option parsers one common spelling to compare: " Query\t" becomes "query".
 */
#include "sdk/node/options/option_word.hpp"

#include "base/text/ascii_case.hpp"
#include "base/text/trim.hpp"

namespace nyx::node {

std::string normalised_option_word(std::string_view text) { return text::ascii_lowercase(text::trim(text)); }

}  // namespace nyx::node

#pragma once

#include <string>
#include <string_view>

// Unicode sets that RE2 has no name for (binary properties, script
// extensions, the word characters of a search tool) written out as RE2
// character-class items, from ICU's property data.
namespace nyx::text {

// The code points of an ICU set pattern ("[:Alphabetic:]", "[:scx=Grek:]",
// "[[:L:][:Nd:]]"), or of its complement, as the items of an RE2 class:
// "\x{41}-\x{5a}\x{61}-\x{7a}...", without the brackets. Surrogates are left
// out (no UTF-8 text holds them), so the items are empty for an empty set.
// Rendered once per pattern and kept: the classes are large. Throws
// std::invalid_argument when ICU refuses the pattern.
const std::string& re2_class_items(std::string_view icu_set_pattern, bool complement = false);

// The same as a whole class, "[...]"; an empty set gives a class that
// matches nothing.
std::string re2_class(std::string_view icu_set_pattern, bool complement = false);

}  // namespace nyx::text

#pragma once

#include <string>
#include <string_view>

// Full Unicode case mapping with the root locale (the same result whatever the
// process locale is, Turkish included). Full means one character may become
// several: "ß" upper-cases to "SS", "İ" (U+0130) lower-cases to "i̇" (i and
// U+0307). Invalid UTF-8 in the input maps as U+FFFD.
namespace nyx::text {

// String-wise: context-sensitive rules apply, so a capital sigma that ends a
// word becomes the final form ("ΟΔΟΣ" -> "οδος"), elsewhere "σ".
std::string to_lowercase(std::string_view s);
std::string to_uppercase(std::string_view s);

// One character on its own, without context: "Σ" -> "σ" always.
std::u32string char_to_lowercase(char32_t c);
std::u32string char_to_uppercase(char32_t c);

}  // namespace nyx::text

#pragma once

#include <algorithm>
#include <string>
#include <string_view>

// ASCII-only case folding, for protocol tokens and setting words (header
// names, schemes, charsets, "true"/"on"): letters A-Z and nothing else, so the
// result never depends on the process locale and UTF-8 bytes pass unchanged.
// Text meant for people is case-mapped with case_mapping.hpp instead.
namespace nyx::text {

// Also for code points (char32_t): only A-Z change.
template <class Char>
constexpr Char ascii_lower(Char c) {
  return c >= Char('A') && c <= Char('Z') ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}

template <class Char>
constexpr Char ascii_upper(Char c) {
  return c >= Char('a') && c <= Char('z') ? static_cast<Char>(c - Char('a') + Char('A')) : c;
}

inline std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

constexpr bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace nyx::text

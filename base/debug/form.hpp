#pragma once

#include <chrono>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/debug/duration.hpp"
#include "base/debug/quote.hpp"

namespace nyx::debug {

// The debug form of a value, as messages quote values: strings quoted and
// escaped, numbers and booleans plain, optionals as Some(..)/None, lists as
// [a, b] and durations as "1.5s".
template <class T>
std::string form(const std::optional<T>& v);
template <class T>
std::string form(const std::vector<T>& items);

inline std::string form(std::string_view s) { return quote(s); }
inline std::string form(const std::string& s) { return quote(s); }
inline std::string form(const char* s) { return quote(s); }
inline std::string form(bool b) { return b ? "true" : "false"; }
// A char would otherwise be taken for a bool or a number.
std::string form(char) = delete;

template <std::integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, char>) std::string form(T v) { return std::to_string(v); }

template <class Rep, class Period>
std::string form(std::chrono::duration<Rep, Period> d) {
  return format_duration(d);
}

template <class T>
std::string form(const std::optional<T>& v) {
  if (!v) return "None";
  return "Some(" + form(*v) + ")";
}

template <class T>
std::string form(const std::vector<T>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += form(items[i]);
  }
  out += ']';
  return out;
}

}  // namespace nyx::debug

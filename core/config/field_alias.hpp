#pragma once

#include <initializer_list>
#include <optional>
#include <string_view>

#include "base/json/error.hpp"
#include "base/json/record_reader.hpp"

namespace nyx::config {

// A record field that reads under its own key or any of its aliases. In the
// object form at most one of them may be present: two give "duplicate field
// `{field}`", naming the field's own key. The sequence form knows only the
// field's position.
inline const json::Value* find_field(const json::RecordReader& r, std::string_view field,
                                     std::initializer_list<std::string_view> aliases) {
  const json::Value* found = r.find(field);
  if (r.is_sequence()) return found;
  for (auto alias : aliases) {
    const json::Value* v = r.find(alias);
    if (!v) continue;
    if (found) throw json::duplicate_field(field);
    found = v;
  }
  return found;
}

template <class T>
T defaulted_field(const json::RecordReader& r, std::string_view field,
                  std::initializer_list<std::string_view> aliases, T fallback) {
  const json::Value* v = find_field(r, field, aliases);
  return v ? json::from_value<T>(*v) : fallback;
}

template <class T>
std::optional<T> optional_field(const json::RecordReader& r, std::string_view field,
                                std::initializer_list<std::string_view> aliases) {
  const json::Value* v = find_field(r, field, aliases);
  if (!v || v->is_null()) return std::nullopt;
  return json::from_value<T>(*v);
}

}  // namespace nyx::config

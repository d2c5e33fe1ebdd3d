#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json/signed_exponent.hpp"
#include "base/json/structural_equal.hpp"
#include "base/json/value.hpp"
#include "base/json/writer.hpp"

// The pieces every state-graph text is written from: compact, in one pass
// into one buffer, doubles as "1e+16".
namespace nyx::state_graph {

using json::Value;

namespace text {

inline void string(std::string& out, std::string_view s) { json::append_string(out, s); }

inline void u64(std::string& out, std::uint64_t v) {
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

inline void value(std::string& out, const Value& v) { json::append_signed_exponent(out, v); }

}  // namespace text

// Whether two JSON values are the same: a double never equals an integer
// (1 is not 1.0); integers compare by value.
inline bool same_json(const Value& a, const Value& b) {
  return json::structurally_equal(a, b, [](const Value& x, const Value& y) {
    if (x.is_number_float() || y.is_number_float()) {
      if (!x.is_number_float() || !y.is_number_float()) return false;
      const double l = x.get<double>(), r = y.get<double>();
      return l == r || (l != l && r != r);
    }
    if (x.is_number_integer() && y.is_number_integer()) {
      const bool xneg = x.is_number_unsigned() ? false : x.get<std::int64_t>() < 0;
      const bool yneg = y.is_number_unsigned() ? false : y.get<std::int64_t>() < 0;
      if (xneg || yneg) return xneg && yneg && x.get<std::int64_t>() == y.get<std::int64_t>();
      return x.get<std::uint64_t>() == y.get<std::uint64_t>();
    }
    return x == y;
  });
}

}  // namespace nyx::state_graph

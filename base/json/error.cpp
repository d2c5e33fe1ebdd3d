/*
 * Words the JSON read failures and builds the Error objects that carry them. The helpers for
 * mapping failures return an Error built from a message alone, so its line and column stay 0, and
 * the caller has to throw it. Those that name a found value get its wording from
 * describe_unexpected, and those that list the accepted names get it from one_of.
 */
#include "base/json/error.hpp"

#include <fmt/format.h>

#include <cmath>

#include "base/debug/quote.hpp"
#include "base/json/number_format.hpp"

namespace nyx::json {

// The reason is an argument of the format call, not its pattern, so braces inside it, from a
// quoted key for instance, are copied unchanged.
Error::Error(std::string_view reason, std::size_t line, std::size_t column)
    : nyx::Error(fmt::format("{} at line {} column {}", reason, line, column)),
      line_(line),
      column_(column) {}

std::string describe_unexpected(const Value& found) {
  switch (found.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return found.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_unsigned: return fmt::format("integer `{}`", found.get<std::uint64_t>());
    case Value::value_t::number_integer: return fmt::format("integer `{}`", found.get<std::int64_t>());
    case Value::value_t::number_float: {
      double d = found.get<double>();
      std::string s = "floating point `";
      // append_f64 writes "null" for NaN and infinities, which would read like the JSON null here,
      // so they are named before it is reached.
      if (std::isnan(d)) {
        s += "NaN";
      } else if (std::isinf(d)) {
        s += d < 0 ? "-inf" : "inf";
      } else {
        append_f64(s, d);
      }
      s += '`';
      return s;
    }
    case Value::value_t::string: {
      std::string s = "string ";
      debug::append_quoted(s, found.get_ref<const std::string&>());
      return s;
    }
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    case Value::value_t::binary: return "byte array";
    // The parser leaves this kind as the mark of a repeated member.
    case Value::value_t::discarded: return "a member given twice";
  }
  return "null";
}

// An empty list would give a bare "one of ", so unknown_variant and unknown_field handle that case
// before calling here.
std::string one_of(std::span<const std::string_view> names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string s = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) s += ", ";
    s += '`';
    s += names[i];
    s += '`';
  }
  return s;
}

Error missing_field(std::string_view field) { return Error(fmt::format("missing field `{}`", field)); }

Error duplicate_field(std::string_view field) { return Error(fmt::format("duplicate field `{}`", field)); }

Error invalid_type(const Value& found, std::string_view expected) {
  return Error(fmt::format("invalid type: {}, expected {}", describe_unexpected(found), expected));
}

Error invalid_value(const Value& found, std::string_view expected) {
  return Error(fmt::format("invalid value: {}, expected {}", describe_unexpected(found), expected));
}

Error invalid_length(std::size_t length, std::string_view expected) {
  return Error(fmt::format("invalid length {}, expected {}", length, expected));
}

Error unknown_variant(std::string_view variant, std::span<const std::string_view> expected) {
  if (expected.empty()) return Error(fmt::format("unknown variant `{}`, there are no variants", variant));
  return Error(fmt::format("unknown variant `{}`, expected {}", variant, one_of(expected)));
}

Error unknown_field(std::string_view field, std::span<const std::string_view> expected) {
  if (expected.empty()) return Error(fmt::format("unknown field `{}`, there are no fields", field));
  return Error(fmt::format("unknown field `{}`, expected {}", field, one_of(expected)));
}

}  // namespace nyx::json

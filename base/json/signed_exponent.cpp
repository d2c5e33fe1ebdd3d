/*
 * Writes a JSON value as compact text by walking it recursively and appending to one string owned
 * by the caller. Doubles are first written by append_f64 and then patched in place, so both
 * layouts agree on the digits and on when an exponent appears.
 */
#include "base/json/signed_exponent.hpp"

#include <charconv>

#include "base/json/number_format.hpp"
#include "base/json/writer.hpp"

namespace nyx::json {

void append_f64_signed_exponent(std::string& out, double value) {
  const std::size_t start = out.size();
  append_f64(out, value);
  // The search begins at `start` because an 'e' already in `out`, as in "true", must not be taken
  // for the exponent. For 1e16 the new text is "1e16", whose 'e' is followed by '1', so '+' goes
  // between them.
  const std::size_t e = out.find('e', start);
  if (e != std::string::npos && out[e + 1] != '-') out.insert(e + 1, 1, '+');
}

std::string format_f64_signed_exponent(double value) {
  std::string s;
  append_f64_signed_exponent(s, value);
  return s;
}

namespace {

template <class I>
void append_integer(std::string& out, I v) {
  // The longest 64-bit integers take 20 characters, minus sign included, so to_chars cannot run
  // out of room and its error code needs no check.
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

}  // namespace

void append_signed_exponent(std::string& out, const Value& value) {
  switch (value.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
    case Value::value_t::binary: out += "null"; return;
    case Value::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    // Unsigned numbers have their own case so that values above the int64 maximum keep their
    // digits.
    case Value::value_t::number_unsigned: append_integer(out, value.get<std::uint64_t>()); return;
    case Value::value_t::number_integer: append_integer(out, value.get<std::int64_t>()); return;
    case Value::value_t::number_float: append_f64_signed_exponent(out, value.get<double>()); return;
    case Value::value_t::string: append_string(out, value.get_ref<const std::string&>()); return;
    case Value::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value.get_ref<const Value::array_t&>()) {
        if (!first) out += ',';
        first = false;
        append_signed_exponent(out, item);
      }
      out += ']';
      return;
    }
    case Value::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.get_ref<const Value::object_t&>()) {
        if (!first) out += ',';
        first = false;
        append_string(out, key);
        out += ':';
        append_signed_exponent(out, item);
      }
      out += '}';
      return;
    }
  }
}

std::string to_string_signed_exponent(const Value& value) {
  std::string s;
  append_signed_exponent(s, value);
  return s;
}

}  // namespace nyx::json

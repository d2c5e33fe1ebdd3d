#pragma once

#include <string>

#include "base/json/value.hpp"

namespace nyx::json {

// The number layout of number_format.hpp (f64 width), except that a positive
// exponent carries its sign: "1e+16", "1.5e+300", "1e-6". The state graph's
// texts and hashes are defined over this form.
void append_f64_signed_exponent(std::string& out, double value);
std::string format_f64_signed_exponent(double value);

// Compact text of `value` (keys in ascending byte order, strings as
// append_string writes them) with doubles in the layout above.
void append_signed_exponent(std::string& out, const Value& value);
std::string to_string_signed_exponent(const Value& value);

}  // namespace nyx::json

#pragma once

#include <string>

namespace nyx::json {

// Number text as the JSON writers lay it out. The digits are the shortest that
// read back to the same value at the number's own width; the layout is:
//   - whole values below 1e16 (f32: 1e13) as "123.0";
//   - other values from 1e-5 (f32: 1e-6) up to that bound as plain decimals,
//     "12.34", "0.000123";
//   - everything else as "1e16", "1.5e-7", "-2.5e300" (no "+", no zero padding);
//   - 0 as "0.0" and -0 as "-0.0";
//   - NaN and infinities as "null" (JSON has no text for them).
void append_f64(std::string& out, double value);
void append_f32(std::string& out, float value);

std::string format_f64(double value);
std::string format_f32(float value);

}  // namespace nyx::json

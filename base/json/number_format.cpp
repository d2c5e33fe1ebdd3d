#include "base/json/number_format.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace nyx::json {
namespace {

// Lays out shortest digits the way the reference writer does. `max_exp10` is
// the first power of ten written in exponent form (16 for f64, 13 for f32);
// `min_exp10` the last power written as a plain decimal (-5 / -6), both as the
// "kk" of the value (10^(kk-1) <= |v| < 10^kk).
template <class F>
void append_float(std::string& out, F value, int max_kk, int min_kk) {
  if (!std::isfinite(value)) {
    out.append("null", 4);
    return;
  }
  if (value == 0) {
    if (std::signbit(value)) {
      out.append("-0.0", 4);
    } else {
      out.append("0.0", 3);
    }
    return;
  }
  char sci[48];
  auto res = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  const char* p = sci;
  const char* end = res.ptr;
  bool negative = *p == '-';
  if (negative) ++p;
  char digits[24];
  int length = 0;
  digits[length++] = *p++;
  if (*p == '.') {
    ++p;
    while (*p != 'e') digits[length++] = *p++;
  }
  ++p;  // 'e'
  bool exp_negative = *p == '-';
  ++p;  // sign
  int exp = 0;
  while (p < end) exp = exp * 10 + (*p++ - '0');
  if (exp_negative) exp = -exp;

  const int kk = exp + 1;
  const int k = kk - length;
  char buf[64];
  char* o = buf;
  if (negative) *o++ = '-';
  if (k >= 0 && kk <= max_kk) {
    // 1234e7 -> 12340000000.0
    std::memcpy(o, digits, length);
    o += length;
    std::memset(o, '0', k);
    o += k;
    *o++ = '.';
    *o++ = '0';
  } else if (kk > 0 && kk <= max_kk) {
    // 1234e-2 -> 12.34
    std::memcpy(o, digits, kk);
    o += kk;
    *o++ = '.';
    std::memcpy(o, digits + kk, length - kk);
    o += length - kk;
  } else if (kk > min_kk && kk <= 0) {
    // 1234e-6 -> 0.001234
    *o++ = '0';
    *o++ = '.';
    std::memset(o, '0', -kk);
    o += -kk;
    std::memcpy(o, digits, length);
    o += length;
  } else {
    // 1e30, 1234e30 -> 1.234e33
    *o++ = digits[0];
    if (length > 1) {
      *o++ = '.';
      std::memcpy(o, digits + 1, length - 1);
      o += length - 1;
    }
    *o++ = 'e';
    o = std::to_chars(o, buf + sizeof buf, kk - 1).ptr;
  }
  out.append(buf, o - buf);
}

}  // namespace

void append_f64(std::string& out, double value) { append_float(out, value, 16, -5); }
void append_f32(std::string& out, float value) { append_float(out, value, 13, -6); }

std::string format_f64(double value) {
  std::string s;
  append_f64(s, value);
  return s;
}

std::string format_f32(float value) {
  std::string s;
  append_f32(s, value);
  return s;
}

}  // namespace nyx::json

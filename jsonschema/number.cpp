/*
 * Compares JSON numbers and tests divisibility without rounding integers to double. Comparison
 * goes by the stored kinds: equal kinds compare directly, mixed ones through helpers that check
 * the range before casting the double to an integer. Divisibility turns both numbers into a
 * decimal mantissa and exponent and works on those in 128-bit integers.
 */
#include "jsonschema/number.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace nyx::jsonschema {

namespace {

constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;

int sign(double d) { return d > 0 ? 1 : (d < 0 ? -1 : 0); }

// The range tests must precede the cast, which is undefined for values that do not fit. -2^63
// itself fits, 2^63 does not.
int compare_signed_double(std::int64_t i, double d) {
  if (std::isnan(d)) return 0;
  if (d >= kTwo63) return -1;
  if (d < -kTwo63) return 1;
  double whole = std::trunc(d);
  auto w = static_cast<std::int64_t>(whole);
  if (i != w) return i < w ? -1 : 1;
  // Equal whole parts leave the fraction to decide: for -2 and -2.5 it is -0.5, so the result is
  // 1.
  return -sign(d - whole);
}

int compare_unsigned_double(std::uint64_t u, double d) {
  if (std::isnan(d)) return 0;
  if (d < 0) return 1;
  if (d >= kTwo64) return -1;
  double whole = std::trunc(d);
  auto w = static_cast<std::uint64_t>(whole);
  if (u != w) return u < w ? -1 : 1;
  return -sign(d - whole);
}

int compare_signed_unsigned(std::int64_t i, std::uint64_t u) {
  if (i < 0) return -1;
  auto v = static_cast<std::uint64_t>(i);
  return v < u ? -1 : (v > u ? 1 : 0);
}

template <class T>
int three_way(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// |x| = mantissa * 10^exponent with the mantissa free of trailing zeros.
struct Decimal {
  std::uint64_t mantissa = 0;
  int exponent = 0;
};

// Zero returns early because the loop would never end on it. 1500 becomes 15 with exponent 2.
void strip_zeros(Decimal& d) {
  if (d.mantissa == 0) {
    d.exponent = 0;
    return;
  }
  while (d.mantissa % 10 == 0) {
    d.mantissa /= 10;
    ++d.exponent;
  }
}

bool to_decimal(const nlohmann::json& n, Decimal& out) {
  // Unsigned is asked first since is_number_integer() holds for it too, and large values would
  // turn negative as int64.
  if (n.is_number_unsigned()) {
    out = {n.get<std::uint64_t>(), 0};
  } else if (n.is_number_integer()) {
    std::int64_t v = n.get<std::int64_t>();
    // Adding 1 before negating keeps the smallest int64 from overflowing.
    out.mantissa = v < 0 ? static_cast<std::uint64_t>(-(v + 1)) + 1 : static_cast<std::uint64_t>(v);
    out.exponent = 0;
  } else {
    double d = n.get<double>();
    if (!std::isfinite(d)) return false;
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific);
    // Shortest round-trip form "D.DDDDe[+-]XX": at most 17 significant digits.
    std::uint64_t mantissa = 0;
    int fraction_digits = 0;
    bool after_point = false;
    const char* p = buf;
    for (; p < res.ptr && *p != 'e'; ++p) {
      if (*p == '.') {
        after_point = true;
        continue;
      }
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
      if (after_point) ++fraction_digits;
    }
    int exponent = 0;
    if (p < res.ptr) {
      ++p;
      // from_chars does not accept a leading plus sign.
      if (*p == '+') ++p;
      std::from_chars(p, res.ptr, exponent);
    }
    // 0.0075 prints as 7.5e-03: mantissa 75, one fraction digit, exponent -3 - 1 = -4.
    out = {mantissa, exponent - fraction_digits};
  }
  strip_zeros(out);
  return true;
}

using u128 = unsigned __int128;

// Square and multiply; needs exponent >= 0 and m > 0. Factors stay below m, so products fit in 128
// bits.
std::uint64_t pow10_mod(int exponent, std::uint64_t m) {
  u128 result = 1 % m;
  u128 base = 10 % m;
  for (unsigned e = static_cast<unsigned>(exponent); e; e >>= 1) {
    if (e & 1) result = result * base % m;
    base = base * base % m;
  }
  return static_cast<std::uint64_t>(result);
}

}  // namespace

int compare_numbers(const nlohmann::json& a, const nlohmann::json& b) {
  using V = nlohmann::json::value_t;
  V ta = a.type();
  V tb = b.type();
  if (ta == V::number_float || tb == V::number_float) {
    if (ta == V::number_float && tb == V::number_float) {
      double x = a.get<double>();
      double y = b.get<double>();
      return three_way(x, y);
    }
    // Swaps the operands so that the float comes second; the nested call cannot reach this line
    // again.
    if (ta == V::number_float) return -compare_numbers(b, a);
    double d = b.get<double>();
    return ta == V::number_unsigned ? compare_unsigned_double(a.get<std::uint64_t>(), d)
                                    : compare_signed_double(a.get<std::int64_t>(), d);
  }
  if (ta == V::number_unsigned && tb == V::number_unsigned)
    return three_way(a.get<std::uint64_t>(), b.get<std::uint64_t>());
  if (ta == V::number_integer && tb == V::number_integer)
    return three_way(a.get<std::int64_t>(), b.get<std::int64_t>());
  if (ta == V::number_integer) return compare_signed_unsigned(a.get<std::int64_t>(), b.get<std::uint64_t>());
  return -compare_signed_unsigned(b.get<std::int64_t>(), a.get<std::uint64_t>());
}

bool is_integral(const nlohmann::json& number) {
  if (number.is_number_integer()) return true;  // signed and unsigned
  if (!number.is_number_float()) return false;
  double d = number.get<double>();
  return std::isfinite(d) && std::trunc(d) == d;
}

bool is_multiple_of(const nlohmann::json& value, const nlohmann::json& divisor) {
  Decimal v;
  Decimal m;
  if (!to_decimal(value, v) || !to_decimal(divisor, m)) return false;
  if (v.mantissa == 0) return true;
  if (m.mantissa == 0) return false;
  if (v.exponent >= m.exponent) {
    // v / m = v.mantissa * 10^(v.exponent - m.exponent) / m.mantissa
    u128 rest = v.mantissa % m.mantissa;
    u128 scale = pow10_mod(v.exponent - m.exponent, m.mantissa);
    // 35 and 1.5 give mantissas 35 and 15 with exponents 0 and -1: rest 5, scale 10, and 50 % 15
    // is 5, so not a multiple.
    return rest * scale % m.mantissa == 0;
  }
  // v / m = v.mantissa / (m.mantissa * 10^k); beyond 10^19 it exceeds any u64 mantissa.
  int k = m.exponent - v.exponent;
  if (k > 19) return false;
  u128 d = m.mantissa;
  // Cannot overflow: a mantissa below 2^64 times 10^19 is under 1.9e38, and 2^128 is about 3.4e38.
  for (int i = 0; i < k; ++i) d *= 10;
  return static_cast<u128>(v.mantissa) % d == 0;
}

bool to_count(const nlohmann::json& number, std::uint64_t& out) {
  if (number.is_number_unsigned()) {
    out = number.get<std::uint64_t>();
    return true;
  }
  if (number.is_number_integer()) {
    std::int64_t v = number.get<std::int64_t>();
    if (v < 0) return false;
    out = static_cast<std::uint64_t>(v);
    return true;
  }
  if (!is_integral(number)) return false;
  double d = number.get<double>();
  if (d < 0) return false;
  // Clamping comes before the cast, which is undefined from 2^64 up. On a false return `out` is
  // left untouched.
  out = d >= kTwo64 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(d);
  return true;
}

}  // namespace nyx::jsonschema

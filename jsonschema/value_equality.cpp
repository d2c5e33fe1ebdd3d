/*
 * Compares JSON values so that numbers match by value, and computes a hash that agrees with that
 * comparison. The two must change together: values found equal must hash alike, which is why
 * numbers go through number_hash instead of being hashed by their stored type. The comparison
 * walks an explicit stack of pointer pairs and stops at the first difference; the hash reads the
 * top value and its direct children through shallow_hash.
 */
#include "jsonschema/value_equality.hpp"

#include <cmath>
#include <functional>
#include <utility>
#include <vector>

#include "jsonschema/number.hpp"

namespace nyx::jsonschema {

namespace {

std::size_t combine(std::size_t seed, std::size_t h) {
  return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

std::size_t number_hash(const nlohmann::json& n) {
  // Equal numbers must hash alike whatever their representation: integral
  // values in the 64-bit range hash as integers, everything else by its double.
  if (n.is_number_unsigned()) return std::hash<std::uint64_t>{}(n.get<std::uint64_t>());
  if (n.is_number_integer()) {
    std::int64_t v = n.get<std::int64_t>();
    // A non-negative signed value takes the unsigned hash, so a signed 5 and an unsigned 5 land
    // together.
    return v >= 0 ? std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(v)) : std::hash<std::int64_t>{}(v);
  }
  double d = n.get<double>();
  if (std::isfinite(d) && std::trunc(d) == d) {
    // The upper bound is 2^64 and exclusive, because the cast is undefined from there on. 5.0
    // passes and hashes as the integer 5, and -0.0 as 0.
    if (d >= 0 && d < 18446744073709551616.0)
      return std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(d));
    if (d < 0 && d >= -9223372036854775808.0) return std::hash<std::int64_t>{}(static_cast<std::int64_t>(d));
  }
  return std::hash<double>{}(d);
}

std::size_t shallow_hash(const nlohmann::json& v) {
  using V = nlohmann::json::value_t;
  switch (v.type()) {
    case V::null: return 0x6e756c6c;
    case V::boolean: return v.get<bool>() ? 0x74727565 : 0x66616c73;
    case V::number_integer:
    case V::number_unsigned:
    case V::number_float: return number_hash(v);
    case V::string: return std::hash<std::string>{}(v.get_ref<const std::string&>());
    case V::array: return combine(0xa77a7, v.size());
    case V::object: return combine(0x0b1ec7, v.size());
    default: return 0;
  }
}

}  // namespace

bool json_equal_ignoring_number_kind(const nlohmann::json& a, const nlohmann::json& b) {
  std::vector<std::pair<const nlohmann::json*, const nlohmann::json*>> pending{{&a, &b}};
  while (!pending.empty()) {
    auto [x, y] = pending.back();
    pending.pop_back();
    // Numbers are settled before the type check, which would otherwise reject 1 against 1.0.
    if (x->is_number() && y->is_number()) {
      if (compare_numbers(*x, *y) != 0) return false;
      continue;
    }
    if (x->type() != y->type()) return false;
    switch (x->type()) {
      case nlohmann::json::value_t::array: {
        if (x->size() != y->size()) return false;
        for (std::size_t i = 0; i < x->size(); ++i) pending.emplace_back(&(*x)[i], &(*y)[i]);
        break;
      }
      case nlohmann::json::value_t::object: {
        if (x->size() != y->size()) return false;
        // Objects keep their members sorted by key, so stepping both in parallel lines up equal
        // keys whatever order they were written in. The equal sizes checked above keep yi in
        // range.
        auto xi = x->begin();
        auto yi = y->begin();
        for (; xi != x->end(); ++xi, ++yi) {
          if (xi.key() != yi.key()) return false;
          pending.emplace_back(&xi.value(), &yi.value());
        }
        break;
      }
      case nlohmann::json::value_t::string:
        if (x->get_ref<const std::string&>() != y->get_ref<const std::string&>()) return false;
        break;
      case nlohmann::json::value_t::boolean:
        if (x->get<bool>() != y->get<bool>()) return false;
        break;
      default: break;  // null, discarded
    }
  }
  return true;
}

std::size_t json_hash(const nlohmann::json& value) {
  std::size_t h = shallow_hash(value);
  if (value.is_array()) {
    // [[1]] and [[2]] hash alike, since the inner array adds just its kind and size; equal hashes
    // still need the full comparison.
    for (const auto& item : value) h = combine(h, shallow_hash(item));
  } else if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      h = combine(h, std::hash<std::string>{}(it.key()));
      h = combine(h, shallow_hash(it.value()));
    }
  }
  return h;
}

}  // namespace nyx::jsonschema

#include "core/llm/structured/json_equality.hpp"

#include <cstdint>

namespace nyx::llm::structured {

namespace {

bool is_integer(const json::Value& v) { return v.is_number_integer(); }  // signed or unsigned

bool integers_equal(const json::Value& a, const json::Value& b) {
  if (a.is_number_unsigned() == b.is_number_unsigned()) {
    return a.is_number_unsigned() ? a.get<std::uint64_t>() == b.get<std::uint64_t>()
                                  : a.get<std::int64_t>() == b.get<std::int64_t>();
  }
  const json::Value& u = a.is_number_unsigned() ? a : b;
  const json::Value& s = a.is_number_unsigned() ? b : a;
  auto sv = s.get<std::int64_t>();
  return sv >= 0 && static_cast<std::uint64_t>(sv) == u.get<std::uint64_t>();
}

}  // namespace

bool json_equal(const json::Value& a, const json::Value& b) {
  if (is_integer(a) || is_integer(b)) return is_integer(a) && is_integer(b) && integers_equal(a, b);
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case json::Value::value_t::array: {
      const auto& x = a.get_ref<const json::Value::array_t&>();
      const auto& y = b.get_ref<const json::Value::array_t&>();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!json_equal(x[i], y[i])) return false;
      }
      return true;
    }
    case json::Value::value_t::object: {
      const auto& x = a.get_ref<const json::Value::object_t&>();
      const auto& y = b.get_ref<const json::Value::object_t&>();
      if (x.size() != y.size()) return false;
      // Both maps are ordered by key, so members pair up in order.
      for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
        if (i->first != j->first || !json_equal(i->second, j->second)) return false;
      }
      return true;
    }
    default: return a == b;
  }
}

}  // namespace nyx::llm::structured

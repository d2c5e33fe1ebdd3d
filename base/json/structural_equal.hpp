#pragma once

#include <cstddef>

#include "base/json/value.hpp"

namespace nyx::json {

// Walks two values side by side: arrays element by element, objects member by
// member (their keys are kept sorted, so members pair up in order). Two
// scalars are compared with `leaf_equal`; a container never equals a scalar
// or a container of the other kind. Callers choose what counts as the same
// number.
template <class LeafEqual>
bool structurally_equal(const Value& a, const Value& b, const LeafEqual& leaf_equal) {
  if (a.is_array() && b.is_array()) {
    const auto& x = a.get_ref<const Value::array_t&>();
    const auto& y = b.get_ref<const Value::array_t&>();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (!structurally_equal(x[i], y[i], leaf_equal)) return false;
    }
    return true;
  }
  if (a.is_object() && b.is_object()) {
    const auto& x = a.get_ref<const Value::object_t&>();
    const auto& y = b.get_ref<const Value::object_t&>();
    if (x.size() != y.size()) return false;
    for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
      if (i->first != j->first || !structurally_equal(i->second, j->second, leaf_equal)) return false;
    }
    return true;
  }
  if (a.is_structured() || b.is_structured()) return false;
  return leaf_equal(a, b);
}

}  // namespace nyx::json

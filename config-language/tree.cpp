/*
 * Looks keys up by linear scan, for object values and block attributes alike; the result points
 * into the tree, so it lives only as long.
 */
#include "config-language/tree.hpp"

namespace nyx::qon {

namespace {
const Value* find_pair(const Object& pairs, std::string_view key) {
  for (const auto& [k, v] : pairs) {
    if (k == key) return &v;
  }
  return nullptr;
}
}  // namespace

const Value* Value::find(std::string_view key) const {
  const Object* pairs = as_object();
  return pairs ? find_pair(*pairs, key) : nullptr;
}

const Value* Block::attribute(std::string_view key) const { return find_pair(attributes, key); }

}  // namespace nyx::qon

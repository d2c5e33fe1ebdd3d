#pragma once

#include <memory>
#include <utility>

#include "base/json/value.hpp"

namespace nyx::json {

// An immutable JSON value shared by its copies: for large values copied far
// more often than read, such as tool schemas, which every run and child
// copies with its tool list. Reads as the value it holds (null when empty).
class SharedValue {
 public:
  SharedValue() = default;
  SharedValue(Value value)  // NOLINT: stands in for a Value
      : value_(std::make_shared<const Value>(std::move(value))) {}
  // Braces build the value as they would a Value: {{"type", "object"}} is an object.
  SharedValue(Value::initializer_list_t init) : SharedValue(Value(init)) {}  // NOLINT
  explicit SharedValue(std::shared_ptr<const Value> value) : value_(std::move(value)) {}

  const Value& get() const { return value_ ? *value_ : null_value(); }
  operator const Value&() const { return get(); }  // NOLINT
  const Value& operator*() const { return get(); }
  const Value* operator->() const { return &get(); }

  friend bool operator==(const SharedValue& a, const SharedValue& b) {
    return a.value_ == b.value_ || a.get() == b.get();
  }
  friend bool operator==(const SharedValue& a, const Value& b) { return a.get() == b; }

 private:
  static const Value& null_value() {
    static const Value none;
    return none;
  }
  std::shared_ptr<const Value> value_;
};

}  // namespace nyx::json

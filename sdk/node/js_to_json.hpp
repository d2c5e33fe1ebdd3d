#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include <napi.h>

#include "base/json/value.hpp"
#include "sdk/node/js_failure.hpp"

namespace nyx::node {

// How many values one conversion of a host's value may visit. Depth alone
// does not bound the work: an object that holds another twice at every level
// is a few lines of JavaScript and 2^depth visits, and an array may claim a
// length of billions. Past the budget the conversion fails.
class JsValueBudget {
 public:
  static constexpr std::size_t kMaxValues = 1'000'000;
  explicit JsValueBudget(std::string status) : status_(std::move(status)) {}
  void take() {
    if (left_ == 0)
      throw JsException(
          status_, "Value is too large to convert (more than " + std::to_string(kMaxValues) + " values)");
    --left_;
  }

 private:
  std::string status_;
  std::size_t left_ = kMaxValues;
};

// The JSON form of a JavaScript value, as JSON.stringify sees it: own
// enumerable keys, undefined members left out of objects and null in arrays,
// non-finite numbers null, whole numbers as integers. undefined itself,
// functions, symbols and BigInts have none and fail ("InvalidArg"), and so
// does nesting deeper than the JSON reader's limit (a cycle included), and
// a value of more than JsValueBudget::kMaxValues values.
json::Value js_to_json(const Napi::Value& v);
// The same within `budget`, which several values of one call share.
json::Value js_to_json_within(const Napi::Value& v, JsValueBudget& budget);
// A value the host gives as JSON that must cross whole: a symbol or a
// non-finite number anywhere inside fails, and only whole numbers of 32
// bits (-2^31 to 2^32-1) become integers, every other number a float.
json::Value js_to_exact_json_within(const Napi::Value& v, JsValueBudget& budget);

}  // namespace nyx::node

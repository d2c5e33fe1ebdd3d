/*
 * Walks a JavaScript value recursively and builds the matching JSON value, in a lenient reading or
 * an exact one. The entry points charge the root to a budget and pass it to convert, which charges
 * each child before fetching it and calls itself one level deeper. skipped_member picks out the
 * children to leave out, and number chooses the numeric type. A failure is thrown from whatever
 * depth it occurs, so no partial result is returned.
 */
#include "sdk/node/js_to_json.hpp"

#include <cmath>
#include <cstdint>
#include <string>

#include "base/json/parser.hpp"
#include "sdk/node/arguments.hpp"
#include "sdk/node/js_error.hpp"

namespace nyx::node {

namespace {

[[noreturn]] void no_json_form(const Napi::Value& v) {
  throw JsException(std::string(kInvalidArg),
                    std::string("Value of type ") + std::string(js_type_name(v)) + " has no JSON form");
}

// JSON.stringify's reading, or the exact one (js_to_exact_json_within).
enum class Reading { Stringify, Exact };

// The caller decides what skipping means: an array stores null so later elements keep their index,
// while an object drops the key.
bool skipped_member(const Napi::Value& v, Reading reading) {
  if (v.IsSymbol()) {
    if (reading == Reading::Exact) no_json_form(v);
    return true;
  }
  return v.IsUndefined() || v.IsFunction();
}

json::Value number(double d, Reading reading) {
  if (!std::isfinite(d)) {
    if (reading == Reading::Exact) {
      throw JsException(std::string(kInvalidArg), "Non-finite number has no JSON form");
    }
    return nullptr;
  }
  // Negative zero is kept out of the integer branches because an integer would lose its sign; it
  // is returned as a double.
  if (d == std::trunc(d) && !(d == 0 && std::signbit(d))) {
    if (reading == Reading::Exact) {
      if (d >= -2147483648.0 && d <= 4294967295.0) return static_cast<std::int64_t>(d);
      return d;
    }
    // The upper bound is 2^64 and exclusive, since converting a double outside the target type's
    // range is undefined. So 3.0 becomes unsigned 3, -3.0 becomes signed -3, and 1e20 stays a
    // double.
    if (d >= 0 && d < 18446744073709551616.0) return static_cast<std::uint64_t>(d);
    if (d < 0 && d >= -9223372036854775808.0) return static_cast<std::int64_t>(d);
  }
  return d;
}

// `v` has been counted against the budget; so is each element and member
// before it is looked at, skipped ones included: a sparse array is cheap to
// make and may claim billions of holes.
json::Value convert(const Napi::Value& v, int depth, JsValueBudget& budget, Reading reading) {
  switch (v.Type()) {
    case napi_null: return nullptr;
    case napi_boolean: return v.As<Napi::Boolean>().Value();
    case napi_number: return number(v.As<Napi::Number>().DoubleValue(), reading);
    case napi_string: return v.As<Napi::String>().Utf8Value();
    case napi_object: break;
    // A BigInt also ends here when nested, because skipped_member lets it through: one BigInt
    // member fails the whole conversion.
    default: no_json_form(v);
  }
  // Scalars have already returned, so only containers count. The root is at depth 0, which lets
  // kRecursionLimit - 1 nested containers pass and refuses the next.
  if (depth + 1 >= json::kRecursionLimit) {
    throw JsException(std::string(kInvalidArg), "Value nests too deeply to have a JSON form");
  }
  if (v.IsArray()) {
    auto array = v.As<Napi::Array>();
    json::Value out = json::Value::array();
    // The length is read again on each round, because a getter run by Get may resize the array
    // during the walk.
    for (std::uint32_t i = 0; i < array.Length(); ++i) {
      budget.take();
      Napi::Value element = array.Get(i);
      out.push_back(skipped_member(element, reading) ? json::Value(nullptr)
                                                     : convert(element, depth + 1, budget, reading));
    }
    return out;
  }
  auto object = v.As<Napi::Object>();
  // This list includes inherited enumerable keys, so they use up budget as well before the
  // own-property test drops them.
  Napi::Array keys = object.GetPropertyNames();
  json::Value out = json::Value::object();
  for (std::uint32_t i = 0; i < keys.Length(); ++i) {
    budget.take();
    Napi::Value key = keys.Get(i);
    if (!object.HasOwnProperty(key)) continue;  // enumerable own keys only, as JSON.stringify
    Napi::Value member = object.Get(key);
    if (skipped_member(member, reading)) continue;
    out[key.ToString().Utf8Value()] = convert(member, depth + 1, budget, reading);
  }
  return out;
}

}  // namespace

json::Value js_to_json(const Napi::Value& v) {
  JsValueBudget budget{std::string(kInvalidArg)};
  return js_to_json_within(v, budget);
}

json::Value js_to_json_within(const Napi::Value& v, JsValueBudget& budget) {
  // convert expects its value to be paid for already, so the root is charged here: the array [1,
  // 2] costs three.
  budget.take();
  return convert(v, 0, budget, Reading::Stringify);
}

json::Value js_to_exact_json_within(const Napi::Value& v, JsValueBudget& budget) {
  budget.take();
  return convert(v, 0, budget, Reading::Exact);
}

}  // namespace nyx::node

/*
 * Walks a compiled schema and a JSON instance together and returns whether the instance is valid,
 * optionally collecting located messages up to a limit. Control goes from eval, which guards depth
 * and tracks the schema resources entered, to eval_keywords, which runs references, the checks for
 * the instance's type, the combinators and last the "unevaluated*" keywords. Those last ones
 * depend on the order, since they read the marks that the earlier steps leave in an Evaluated.
 * With no list to fill, evaluation stops at the first failure, and alternatives are tried in that
 * mode even while messages are being collected.
 */
#include "jsonschema/evaluator.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "jsonschema/json_pointer.hpp"
#include "jsonschema/number.hpp"
#include "jsonschema/value_equality.hpp"
#include "jsonschema/value_text.hpp"

namespace nyx::jsonschema::detail {

namespace {

// Which members (by position in iteration order) or items of the instance some
// keyword has evaluated: what "unevaluatedProperties" and "unevaluatedItems"
// look at.
struct Evaluated {
  // Covers every position at once, including those without a mark; set when "items" takes the rest
  // of an array or an "unevaluated*" keyword has gone over what was left.
  bool all = false;
  // Grows on demand, so it may be shorter than the instance; a position past its end counts as not
  // evaluated.
  std::vector<bool> marks;

  // Needs i < size, where size is the member or item count of the whole instance, so one resize is
  // enough for all later marks.
  void mark(std::size_t i, std::size_t size) {
    if (marks.size() < size) marks.resize(size);
    marks[i] = true;
  }
  bool has(std::size_t i) const { return all || (i < marks.size() && marks[i]); }
  // Takes the union and never clears a mark: {1} merged with {0, 0, 1} becomes {1, 0, 1}.
  void merge(const Evaluated& other) {
    all = all || other.all;
    if (marks.size() < other.marks.size()) marks.resize(other.marks.size());
    for (std::size_t i = 0; i < other.marks.size(); ++i)
      if (other.marks[i]) marks[i] = true;
  }
};

std::string plural(std::uint64_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

// Counts the bytes that are not UTF-8 continuation bytes (binary 10xxxxxx), which gives one per
// encoded character. "é" is C3 A9: C3 & C0 is C0 and counts, A9 & C0 is 80 and does not, so the
// length is 1.
std::size_t code_points(const std::string& s) {
  return static_cast<std::size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Lists the names in table order, with "or" before the last: the bits for array, null and string
// give "array", "null" or "string", each name in quotes.
std::string type_list(std::uint8_t types) {
  static constexpr std::pair<std::uint8_t, std::string_view> kNames[] = {
      {kArray, "array"},   {kBoolean, "boolean"}, {kInteger, "integer"}, {kNull, "null"},
      {kNumber, "number"}, {kObject, "object"},   {kString, "string"},
  };
  std::vector<std::string_view> names;
  for (auto [bit, name] : kNames)
    if (types & bit) names.push_back(name);
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " or " : ", ";
    out += fmt::format("\"{}\"", names[i]);
  }
  return out;
}

// An integer carries both number bits, so it satisfies a schema asking for either type. A float
// gets the integer bit only when is_integral accepts its value. Kinds outside the JSON types give
// 0 and match no type list.
std::uint8_t type_bits(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return kNull;
    case Json::value_t::boolean: return kBoolean;
    case Json::value_t::object: return kObject;
    case Json::value_t::array: return kArray;
    case Json::value_t::string: return kString;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return kNumber | kInteger;
    case Json::value_t::number_float: return is_integral(v) ? kNumber | kInteger : kNumber;
    default: return 0;
  }
}

// Holds the state of one evaluation. The recursive methods share it and put back what they change,
// so after a nested call the path, scope and depth are what they were before it.
class Evaluator {
 public:
  Evaluator(const CompiledSchema& schema, std::vector<Violation>* violations, const EvaluationLimits& limits)
      : schema_(schema),
        violations_(violations),
        limit_(limits.max_violations),
        applied_(limits.schemas_applied) {}

  // The root has no enclosing schema to hand its marks to, hence the null pointer.
  bool run(const Json& instance) { return eval(*schema_.root, instance, nullptr); }

 private:
  // Appends a violation at the current location; `make` builds the message
  // only when violations are being collected.
  // Kept out of line, as are the checks that do not recurse: the frames on
  // the recursive path stay small, so deep evaluations fit on any stack.
  template <class F>
  [[gnu::noinline]] void report(F&& make) {
    // The limit is tested before the message is built, so neither a probe nor a full list pays for
    // formatting. The path is copied, because it goes on changing as the walk continues.
    if (violations_ && violations_->size() < limit_) violations_->push_back({path_, make()});
  }

  // Collecting, and the caller has all it asked for: nothing more is looked at.
  bool full() const { return violations_ && violations_->size() >= limit_; }

  // Runs `n` for a verdict alone (the applicators that choose among
  // alternatives report their own message).
  bool probe(const Node& n, const Json& instance, Evaluated* evaluated) {
    // With the list set to null, report does nothing and NYX_STEP returns at the first failure. A
    // failed probe may already have left marks in the Evaluated it was given, so callers pass a
    // temporary one and merge it only on success.
    std::vector<Violation>* saved = violations_;
    violations_ = nullptr;
    bool ok = eval(n, instance, evaluated);
    violations_ = saved;
    return ok;
  }

  template <class Token>
  bool eval_child(const Node& n, const Json& child, const Token& token) {
    // The old length is all that is needed to undo the token, whatever escaping added to it. The
    // path is extended only while collecting, since nothing reads it otherwise.
    std::size_t old = path_.size();
    if (violations_) {
      // An array index must arrive as exactly std::size_t to be turned into digits; any other
      // token type is handed on as a member name.
      if constexpr (std::is_same_v<Token, std::size_t>) {
        append_pointer_token(path_, std::to_string(token));
      } else {
        append_pointer_token(path_, token);
      }
    }
    // Marks made inside the child describe the child's own members, so they must not reach this
    // level's Evaluated.
    bool ok = eval(n, child, nullptr);
    path_.resize(old);
    return ok;
  }

  bool eval(const Node& n, const Json& instance, Evaluated* evaluated) {
    // Counts each application, including boolean schemas, probes and those stopped by the depth
    // limit.
    if (applied_) ++*applied_;
    if (n.is_boolean) {
      if (!n.boolean_value) report([&] { return "false schema does not allow " + describe_value(instance); });
      return n.boolean_value;
    }
    // A reference back to the same schema on the same instance consumes no input, so without this
    // limit such a cycle would recurse until the stack ran out.
    if (depth_ >= kMaxEvaluationDepth) {
      report(
          [&] { return fmt::format("schema evaluation nests deeper than {} levels", kMaxEvaluationDepth); });
      return false;
    }
    ++depth_;
    // A resource is pushed only when it differs from the one on top, so a long chain inside one
    // resource takes a single entry. The flag remembers whether this call has to pop.
    bool entered = scope_.empty() || scope_.back() != n.resource;
    if (entered) scope_.push_back(n.resource);

    bool ok;
    // Scalars have no members to mark. Arrays and objects under an "unevaluated*" keyword get a
    // local Evaluated below, which is why eval_keywords may dereference the pointer for those
    // checks.
    if (!instance.is_structured()) {
      ok = eval_keywords(n, instance, nullptr);
    } else if (n.unevaluated_items || n.unevaluated_properties) {
      // Only this schema's own keywords and in-place subschemas count for its
      // "unevaluated*"; what siblings saw does not.
      Evaluated own;
      ok = eval_keywords(n, instance, &own);
      // Passed on after the schema's own check, so an enclosing "unevaluated*" also sees what this
      // one covered.
      if (evaluated) evaluated->merge(own);
    } else {
      ok = eval_keywords(n, instance, evaluated);
    }

    if (entered) scope_.pop_back();
    --depth_;
    return ok;
  }

// Runs one check and records a failure in the caller's local variable ok, which has to exist. The
// enclosing function is left at once when only a verdict is wanted or the list is full; otherwise
// it goes on, so one pass can report several failures. Only the check functions use it: eval and
// eval_child have state to restore and must reach their ends.
#define NYX_STEP(expr)                        \
  if (!(expr)) {                              \
    ok = false;                               \
    if (!violations_ || full()) return false; \
  }

  bool eval_keywords(const Node& n, const Json& instance, Evaluated* evaluated) {
    bool ok = true;
    // References apply to the same instance and share the Evaluated, so what the target covers
    // counts here too. The keywords beside the reference are still checked afterwards.
    if (n.ref) NYX_STEP(eval(*n.ref, instance, evaluated));
    if (n.dynamic_ref) NYX_STEP(eval(*resolve_dynamic(*n.dynamic_ref), instance, evaluated));
    NYX_STEP(check_generic(n, instance));
    switch (instance.type()) {
      case Json::value_t::number_integer:
      case Json::value_t::number_unsigned:
      case Json::value_t::number_float: NYX_STEP(check_number(n, instance)); break;
      case Json::value_t::string: NYX_STEP(check_string(n, instance)); break;
      case Json::value_t::array: NYX_STEP(check_array(n, instance, evaluated)); break;
      case Json::value_t::object: NYX_STEP(check_object(n, instance, evaluated)); break;
      default: break;
    }
    // Has to come before the two steps below, because branches of "allOf", "anyOf", "oneOf" and
    // "if" can mark members that would otherwise be reported as unevaluated.
    NYX_STEP(check_combinators(n, instance, evaluated));
    if (n.unevaluated_items && instance.is_array())
      NYX_STEP(check_unevaluated_items(n, instance, *evaluated));
    if (n.unevaluated_properties && instance.is_object())
      NYX_STEP(check_unevaluated_properties(n, instance, *evaluated));
    return ok;
  }

  // Searches from the outermost resource inwards and takes the first that defines the anchor. With
  // scope {0, 2} and the anchor in both, the node of resource 0 wins even though the reference was
  // met in resource 2. With no anchor, or none found in scope, the statically known target is
  // used.
  const Node* resolve_dynamic(const DynamicRef& ref) const {
    if (ref.anchor.empty()) return ref.target;
    for (int resource : scope_) {
      const auto& nodes = schema_.resources[resource].dynamic_nodes;
      auto it = nodes.find(ref.anchor);
      if (it != nodes.end()) return it->second;
    }
    return ref.target;
  }

  [[gnu::noinline]] bool check_generic(const Node& n, const Json& instance) {
    bool ok = true;
    // Zero means that the schema sets no type. One shared bit is enough: an integer has the number
    // and integer bits, so it passes a schema that asks only for number.
    if (n.types && !(n.types & type_bits(instance))) {
      report(
          [&] { return fmt::format("{} is not of type {}", describe_value(instance), type_list(n.types)); });
      NYX_STEP(false);
    }
    if (n.enum_values) {
      const Json& values = *n.enum_values;
      // Uses the same equality as "const" and "uniqueItems", so the three keywords agree on which
      // values are the same.
      bool found = std::any_of(values.begin(), values.end(),
                               [&](const Json& v) { return json_equal_ignoring_number_kind(v, instance); });
      if (!found) {
        report([&] {
          return fmt::format("{} is not one of {}", describe_value(instance), describe_value(values, 120));
        });
        NYX_STEP(false);
      }
    }
    if (n.const_value && !json_equal_ignoring_number_kind(*n.const_value, instance)) {
      report([&] {
        return fmt::format("{} is not equal to the constant {}", describe_value(instance),
                           describe_value(*n.const_value));
      });
      NYX_STEP(false);
    }
    return ok;
  }

  // The bounds are independent, so one number can be reported for several of them while
  // collecting. The plain bounds accept equality and the exclusive ones do not: for 5 against a
  // limit of 5 the comparison gives 0, which passes "> 0" but fails ">= 0".
  [[gnu::noinline]] bool check_number(const Node& n, const Json& v) {
    bool ok = true;
    if (n.multiple_of && !is_multiple_of(v, *n.multiple_of)) {
      report([&] {
        return fmt::format("{} is not a multiple of {}", describe_value(v), describe_value(*n.multiple_of));
      });
      NYX_STEP(false);
    }
    if (n.maximum && compare_numbers(v, *n.maximum) > 0) {
      report([&] {
        return fmt::format("{} is greater than the maximum of {}", describe_value(v),
                           describe_value(*n.maximum));
      });
      NYX_STEP(false);
    }
    if (n.exclusive_maximum && compare_numbers(v, *n.exclusive_maximum) >= 0) {
      report([&] {
        return fmt::format("{} is greater than or equal to the exclusive maximum of {}", describe_value(v),
                           describe_value(*n.exclusive_maximum));
      });
      NYX_STEP(false);
    }
    if (n.minimum && compare_numbers(v, *n.minimum) < 0) {
      report([&] {
        return fmt::format("{} is less than the minimum of {}", describe_value(v),
                           describe_value(*n.minimum));
      });
      NYX_STEP(false);
    }
    if (n.exclusive_minimum && compare_numbers(v, *n.exclusive_minimum) <= 0) {
      report([&] {
        return fmt::format("{} is less than or equal to the exclusive minimum of {}", describe_value(v),
                           describe_value(*n.exclusive_minimum));
      });
      NYX_STEP(false);
    }
    return ok;
  }

  [[gnu::noinline]] bool check_string(const Node& n, const Json& v) {
    bool ok = true;
    const std::string& s = v.get_ref<const std::string&>();
    // Counting walks the whole string, so it is done only when a bound needs it, and once for
    // both.
    if (n.max_length || n.min_length) {
      std::size_t length = code_points(s);
      if (n.max_length && length > *n.max_length) {
        report([&] {
          return fmt::format("{} is longer than the maximum length of {}", describe_value(v),
                             plural(*n.max_length, "character", "characters"));
        });
        NYX_STEP(false);
      }
      if (n.min_length && length < *n.min_length) {
        report([&] {
          return fmt::format("{} is shorter than the minimum length of {}", describe_value(v),
                             plural(*n.min_length, "character", "characters"));
        });
        NYX_STEP(false);
      }
    }
    // The search is unanchored, so the pattern may match any part of the string unless it has
    // anchors of its own.
    if (n.pattern && !n.pattern->search(s)) {
      report([&] {
        return fmt::format("{} does not match the pattern {}", describe_value(v),
                           quote(n.pattern->source(), 200));
      });
      NYX_STEP(false);
    }
    return ok;
  }

  [[gnu::noinline]] bool check_array(const Node& n, const Json& v, Evaluated* evaluated) {
    bool ok = true;
    std::size_t size = v.size();
    if (n.max_items && size > *n.max_items) {
      report([&] {
        return fmt::format("{} has more than the maximum of {}", describe_value(v),
                           plural(*n.max_items, "item", "items"));
      });
      NYX_STEP(false);
    }
    if (n.min_items && size < *n.min_items) {
      report([&] {
        return fmt::format("{} has fewer than the minimum of {}", describe_value(v),
                           plural(*n.min_items, "item", "items"));
      });
      NYX_STEP(false);
    }
    if (n.unique_items) NYX_STEP(check_unique(v));

    // An array shorter than the prefix list is checked only as far as it goes. With 5 items and 2
    // prefix schemas, items 0 and 1 use the prefix and 2 to 4 are left to "items"; with 1 item,
    // only the first schema runs.
    std::size_t prefix = std::min(size, n.prefix_items.size());
    for (std::size_t i = 0; i < prefix; ++i) {
      NYX_STEP(eval_child(*n.prefix_items[i], v[i], i));
      // While collecting, this is reached for a failed item too, so "unevaluatedItems" does not
      // report the same item a second time.
      if (evaluated) evaluated->mark(i, size);
    }
    if (n.items && size > prefix) {
      // A false schema would fail on each remaining item, so the array gets one message instead: 3
      // items with a prefix of 1 reads "has 3 items, but only 1 is allowed".
      if (n.items->is_boolean && !n.items->boolean_value) {
        report([&] {
          return fmt::format("{} has {}, but only {} allowed", describe_value(v),
                             plural(size, "item", "items"),
                             prefix == 1 ? "1 is" : fmt::format("{} are", prefix));
        });
        NYX_STEP(false);
      } else {
        for (std::size_t i = prefix; i < size; ++i) NYX_STEP(eval_child(*n.items, v[i], i));
      }
      // The prefix is marked and the rest has just been covered, so nothing is left for
      // "unevaluatedItems".
      if (evaluated) evaluated->all = true;
    }
    if (n.contains) NYX_STEP(check_contains(n, v, evaluated));
    return ok;
  }

  [[gnu::noinline]] bool check_unique(const Json& v) {
    std::size_t size = v.size();
    std::pair<std::size_t, std::size_t> duplicate{0, 0};
    bool found = false;
    // Up to 16 items there are at most 16 * 15 / 2 = 120 pairs, compared directly without
    // allocating or hashing.
    if (size <= 16) {
      for (std::size_t i = 0; i < size && !found; ++i)
        for (std::size_t j = i + 1; j < size && !found; ++j)
          if (json_equal_ignoring_number_kind(v[i], v[j])) {
            duplicate = {i, j};
            found = true;
          }
    } else {
      // Relies on equal values having equal hashes: items 0, 1 and 2 with hashes 7, 3 and 7 sort
      // to (3,1), (7,0), (7,2), so only 0 and 2 are compared. A change to the equality has to be
      // matched in json_hash, or duplicates land in different runs and are missed.
      std::vector<std::pair<std::size_t, std::size_t>> hashed;  // (hash, index)
      hashed.reserve(size);
      for (std::size_t i = 0; i < size; ++i) hashed.emplace_back(json_hash(v[i]), i);
      std::sort(hashed.begin(), hashed.end());
      // Different values can share a hash, so all pairs within a run of equal hashes are compared,
      // not just neighbours.
      for (std::size_t a = 0; a < size && !found; ++a)
        for (std::size_t b = a + 1; b < size && hashed[b].first == hashed[a].first && !found; ++b)
          if (json_equal_ignoring_number_kind(v[hashed[a].second], v[hashed[b].second])) {
            duplicate = {hashed[a].second, hashed[b].second};
            found = true;
          }
    }
    if (!found) return true;
    report([&] {
      return fmt::format("{} has non-unique items: the items at indexes {} and {} are equal",
                         describe_value(v), std::min(duplicate.first, duplicate.second),
                         std::max(duplicate.first, duplicate.second));
    });
    return false;
  }

  [[gnu::noinline]] bool check_contains(const Node& n, const Json& v, Evaluated* evaluated) {
    bool ok = true;
    // Without "minContains" one match is required. A minimum of 0 can never fail the first test
    // below, so even an empty array passes it.
    std::uint64_t min = n.min_contains.value_or(1);
    std::uint64_t matches = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
      // An item that does not match is no violation by itself, only one match fewer.
      if (probe(*n.contains, v[i], nullptr)) {
        ++matches;
        if (evaluated) evaluated->mark(i, v.size());
        // Past the minimum, only a maximum or the annotations need the rest.
        if (matches >= min && !n.max_contains && !evaluated) break;
      }
    }
    // The loop stops early only once the minimum is reached, so a count that falls short here
    // covers the whole array and can be quoted in the message.
    if (matches < min) {
      report([&] {
        if (matches == 0 && min == 1)
          return fmt::format("{} does not contain an item that matches the \"contains\" schema",
                             describe_value(v));
        return fmt::format("{} contains {} that match the \"contains\" schema, fewer than the minimum of {}",
                           describe_value(v), plural(matches, "item", "items"), min);
      });
      NYX_STEP(false);
    }
    if (n.max_contains && matches > *n.max_contains) {
      report([&] {
        return fmt::format("{} contains {} that match the \"contains\" schema, more than the maximum of {}",
                           describe_value(v), plural(matches, "item", "items"), *n.max_contains);
      });
      NYX_STEP(false);
    }
    return ok;
  }

  [[gnu::noinline]] bool check_object(const Node& n, const Json& v, Evaluated* evaluated) {
    bool ok = true;
    for (const std::string* name : n.required) {
      if (!v.contains(*name)) {
        report([&] { return fmt::format("{} is a required property", quote(*name)); });
        NYX_STEP(false);
      }
    }
    for (const auto& dependency : n.dependent_required) {
      const std::string* trigger = dependency.first;  // clang 14 lambdas cannot capture a structured binding
      // The listed names are required only while the trigger is present.
      if (!v.contains(*trigger)) continue;
      for (const std::string* name : dependency.second) {
        if (!v.contains(*name)) {
          report([&] {
            return fmt::format("{} is a required property when {} is present", quote(*name), quote(*trigger));
          });
          NYX_STEP(false);
        }
      }
    }
    if (n.max_properties && v.size() > *n.max_properties) {
      report([&] {
        return fmt::format("{} has more than the maximum of {}", describe_value(v),
                           plural(*n.max_properties, "property", "properties"));
      });
      NYX_STEP(false);
    }
    if (n.min_properties && v.size() < *n.min_properties) {
      report([&] {
        return fmt::format("{} has fewer than the minimum of {}", describe_value(v),
                           plural(*n.min_properties, "property", "properties"));
      });
      NYX_STEP(false);
    }
    if (!n.properties.empty() || !n.pattern_properties.empty() || n.additional_properties)
      NYX_STEP(check_members(n, v, evaluated));
    if (n.property_names) NYX_STEP(check_property_names(n, v));
    // These apply to the whole object and not to the trigger's value, so they run in place and
    // share its marks.
    for (const auto& [trigger, schema] : n.dependent_schemas) {
      if (v.contains(*trigger)) NYX_STEP(eval(*schema, v, evaluated));
    }
    return ok;
  }

  [[gnu::noinline]] bool check_members(const Node& n, const Json& v, Evaluated* evaluated) {
    bool ok = true;
    // Counts members in iteration order. check_unevaluated_properties walks the object in the same
    // way, and the marks are only right while both number the members alike.
    std::size_t index = 0;
    for (auto it = v.begin(); it != v.end(); ++it, ++index) {
      const std::string& key = it.key();
      bool matched = false;
      // The exact name and each matching pattern all apply to one member, so a value may be
      // checked by several schemas. "additionalProperties" comes in only when none of them
      // matched.
      auto property = n.properties.find(key);
      if (property != n.properties.end()) {
        matched = true;
        NYX_STEP(eval_child(*property->second, it.value(), key));
      }
      for (const auto& pattern : n.pattern_properties) {
        if (!pattern.regex->search(key)) continue;
        matched = true;
        NYX_STEP(eval_child(*pattern.schema, it.value(), key));
      }
      if (!matched && n.additional_properties) {
        matched = true;
        // Reported here, without eval_child, so the violation is located at the object and names
        // the member in its text.
        if (n.additional_properties->is_boolean && !n.additional_properties->boolean_value) {
          report([&] { return fmt::format("additional property {} is not allowed", quote(key)); });
          NYX_STEP(false);
        } else {
          NYX_STEP(eval_child(*n.additional_properties, it.value(), key));
        }
      }
      // Also reached for a member whose value failed while collecting, which keeps
      // "unevaluatedProperties" from reporting it again.
      if (matched && evaluated) evaluated->mark(index, v.size());
    }
    return ok;
  }

  [[gnu::noinline]] bool check_property_names(const Node& n, const Json& v) {
    bool ok = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      // The key is wrapped as a JSON string, so string keywords such as "pattern" and "maxLength"
      // work on it unchanged.
      Json name(it.key());
      if (!violations_) {
        if (!eval(*n.property_names, name, nullptr)) return false;
        continue;
      }
      // The name is no location of its own: its violations are told at the object.
      std::vector<Violation> found;
      // Messages go to a local list first so that the property name can be put in front of them.
      // With a limit of 10 and 7 already stored, the nested run may collect 3; the min keeps the
      // unsigned subtraction from wrapping.
      std::vector<Violation>* saved = violations_;
      const std::size_t saved_limit = limit_;
      violations_ = &found;
      limit_ = saved_limit - std::min(saved_limit, saved->size());  // what is still wanted
      bool valid = eval(*n.property_names, name, nullptr);
      violations_ = saved;
      limit_ = saved_limit;
      if (valid) continue;
      ok = false;
      // Runs after the list and limit are restored, so report adds to the real list at the
      // object's path; the paths gathered in the local list are dropped.
      for (const Violation& violation : found)
        report(
            [&] { return fmt::format("invalid property name {}: {}", quote(it.key()), violation.message); });
      if (full()) return false;
    }
    return ok;
  }

  [[gnu::noinline]] bool check_combinators(const Node& n, const Json& v, Evaluated* evaluated) {
    bool ok = true;
    // Evaluated directly and not as a probe, because each branch has to hold and its own messages
    // are the useful ones.
    for (const Node* schema : n.all_of) NYX_STEP(eval(*schema, v, evaluated));
    if (!n.any_of.empty()) {
      bool any = false;
      for (const Node* schema : n.any_of) {
        Evaluated branch;
        if (!probe(*schema, v, evaluated ? &branch : nullptr)) continue;
        any = true;
        // One valid branch settles the verdict. When marks are wanted the remaining branches still
        // run, since each valid one may cover different members.
        if (!evaluated) break;
        evaluated->merge(branch);
      }
      if (!any) {
        report([&] {
          return fmt::format("{} is not valid under any of the schemas in \"anyOf\"", describe_value(v));
        });
        NYX_STEP(false);
      }
    }
    if (!n.one_of.empty()) {
      std::vector<std::size_t> valid;
      Evaluated chosen;
      // Stops at the second match, as more cannot change the outcome. With branches 0, 2 and 3
      // valid, the message names 0 and 2, and branch 3 is never tried.
      for (std::size_t i = 0; i < n.one_of.size() && valid.size() < 2; ++i) {
        Evaluated branch;
        if (!probe(*n.one_of[i], v, evaluated ? &branch : nullptr)) continue;
        valid.push_back(i);
        chosen = std::move(branch);
      }
      if (valid.size() == 1) {
        // Only a single valid branch contributes marks; after a second match the saved ones are
        // ignored.
        if (evaluated) evaluated->merge(chosen);
      } else {
        report([&] {
          if (valid.empty())
            return fmt::format("{} is not valid under any of the schemas in \"oneOf\"", describe_value(v));
          return fmt::format(
              "{} is valid under more than one of the schemas in \"oneOf\" (indexes {} and {})",
              describe_value(v), valid[0], valid[1]);
        });
        NYX_STEP(false);
      }
    }
    // Takes no marks, since a subschema that has to fail covers nothing.
    if (n.not_schema && probe(*n.not_schema, v, nullptr)) {
      report([&] { return fmt::format("{} must not be valid under the \"not\" schema", describe_value(v)); });
      NYX_STEP(false);
    }
    if (n.if_schema) {
      Evaluated condition;
      // The condition only selects a branch and is never a violation itself. Its marks count when
      // it holds, even if there is no "then".
      if (probe(*n.if_schema, v, evaluated ? &condition : nullptr)) {
        if (evaluated) evaluated->merge(condition);
        if (n.then_schema) NYX_STEP(eval(*n.then_schema, v, evaluated));
      } else if (n.else_schema) {
        NYX_STEP(eval(*n.else_schema, v, evaluated));
      }
    }
    return ok;
  }

  [[gnu::noinline]] bool check_unevaluated_items(const Node& n, const Json& v, Evaluated& evaluated) {
    bool ok = true;
    const Node& schema = *n.unevaluated_items;
    // The Evaluated passed in is the one eval created for this schema, so marks from an enclosing
    // schema's other keywords do not hide an item here.
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (evaluated.has(i)) continue;
      if (schema.is_boolean && !schema.boolean_value) {
        report([&] { return fmt::format("unevaluated item at index {} is not allowed", i); });
        NYX_STEP(false);
      } else {
        NYX_STEP(eval_child(schema, v[i], i));
      }
    }
    // Each item has now been covered by some keyword, and eval merges this into the caller's
    // Evaluated, so an outer "unevaluatedItems" has nothing left to check.
    evaluated.all = true;
    return ok;
  }

  [[gnu::noinline]] bool check_unevaluated_properties(const Node& n, const Json& v, Evaluated& evaluated) {
    bool ok = true;
    const Node& schema = *n.unevaluated_properties;
    std::size_t index = 0;
    for (auto it = v.begin(); it != v.end(); ++it, ++index) {
      // The index moves on for skipped members too, as it must to stay in step with the marks.
      if (evaluated.has(index)) continue;
      if (schema.is_boolean && !schema.boolean_value) {
        report([&] { return fmt::format("unevaluated property {} is not allowed", quote(it.key())); });
        NYX_STEP(false);
      } else {
        NYX_STEP(eval_child(schema, it.value(), it.key()));
      }
    }
    evaluated.all = true;
    return ok;
  }

#undef NYX_STEP

  const CompiledSchema& schema_;
  // Null means that only a verdict is wanted. probe and check_property_names swap it for a while
  // and put it back.
  std::vector<Violation>* violations_;
  std::size_t limit_;
  std::size_t* applied_;
  // JSON Pointer to the value being checked, kept up only while violations are collected.
  std::string path_;
  // Resources entered so far, outermost first, which is the order resolve_dynamic depends on.
  std::vector<int> scope_;
  // Counts the nested non-boolean schemas now being evaluated, including steps that stay on the
  // same instance.
  std::size_t depth_ = 0;
};

}  // namespace

// A null list asks for the verdict alone. Entries already in the list count towards the limit,
// because the list's total size is what gets compared.
bool evaluate(const CompiledSchema& schema, const Json& instance, std::vector<Violation>* violations,
              const EvaluationLimits& limits) {
  return Evaluator(schema, violations, limits).run(instance);
}

}  // namespace nyx::jsonschema::detail

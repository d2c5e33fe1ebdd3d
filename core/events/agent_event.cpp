/*
 * Turns an AgentEvent into JSON text, a generic JSON value or a byte count, and reads one back.
 * Each direction walks the active kind's fields() table with std::apply, so a kind needs no code
 * of its own here. Output goes from std::visit to write_kind() or kind_value(); input goes from
 * read_event(), which looks up the tag, through read_by_index() to the read_kind() of that
 * alternative. This works only while the tag array, the variant's order and each kInfo.index
 * agree, which the static assertions check.
 */
#include "core/events/agent_event.hpp"

#include <fmt/format.h>

#include <bitset>
#include <cmath>
#include <type_traits>
#include <utility>

#include "base/json/error.hpp"
#include "base/json/parser.hpp"
#include "base/json/record_reader.hpp"

namespace nyx::events {
namespace {

// ---- One field's value: written as text, built as a generic value, read ----

// W is json::Writer, or json::CountingWriter to measure the text.
template <class W, class T>
void write_value(W& w, const T& v) {
  // Enums go out as the names that take() reads back, so a type given a branch here needs a
  // matching one in value_of() and take().
  if constexpr (std::is_same_v<T, queue::SessionLane>) {
    w.value(queue::lane_name(v));
  } else if constexpr (std::is_same_v<T, planning::TaskStatus>) {
    w.value(planning::json_name(v));
  } else {
    w.value(v);
  }
}

template <class T>
json::Value value_of(const T& v) {
  if constexpr (std::is_same_v<T, queue::SessionLane>) {
    return json::Value(queue::lane_name(v));
  } else if constexpr (std::is_same_v<T, planning::TaskStatus>) {
    return json::Value(planning::json_name(v));
  } else if constexpr (std::is_floating_point_v<T>) {
    // A float in a generic value is widened to double; NaN and infinities
    // have no JSON number.
    return std::isfinite(v) ? json::Value(static_cast<double>(v)) : json::Value(nullptr);
  } else if constexpr (std::is_same_v<T, std::vector<planning::Task>>) {
    // A vector has no to_value() of its own, so the tasks are converted one by one; starting from
    // array() makes an empty list [].
    json::Value list = json::Value::array();
    for (const auto& t : v) list.push_back(t.to_value());
    return list;
  } else if constexpr (requires { v.to_value(); }) {
    return v.to_value();
  } else {
    return json::Value(v);
  }
}

// Reads a member's value; from a value the reader owns, texts and JSON
// values are moved out rather than copied.
template <class T, class V>
T take(V& v) {
  // V is const when the caller lent the value and non-const when the reader may empty it; only
  // then may the branches below move out of v.
  constexpr bool owned = !std::is_const_v<V>;
  if constexpr (is_optional_v<T>) {
    // Null means absent for an optional field, so ToolEnd::args never reads back as a present
    // null.
    if (v.is_null()) return std::nullopt;
    return take<typename T::value_type>(v);
  } else if constexpr (std::is_same_v<T, std::string> && owned) {
    if (!v.is_string()) throw json::invalid_type(v, "a string");
    return std::move(v.template get_ref<std::string&>());
  } else if constexpr (std::is_same_v<T, json::Value> && owned) {
    // A free-form value is taken whole, with no field reader looking inside it, so marks of
    // repeated keys must be refused before it moves into the event.
    json::refuse_repeat_marks(v);
    return std::move(v);
  } else if constexpr (std::is_same_v<T, queue::SessionLane>) {
    return queue::lane_from_json(v);
  } else if constexpr (std::is_same_v<T, planning::TaskStatus>) {
    return planning::task_status_from_json(v);
  } else {
    return json::from_value<T>(v);
  }
}

// ---- A kind's fields, driven by its table ----

// Lower-case letters, digits and '_': JSON text as it stands.
constexpr bool plain_name(std::string_view name) {
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}
template <class K>
constexpr bool plain_names() {
  // The variant name is left out of the check: it is mixed case and is not written to the JSON.
  return plain_name(K::kInfo.tag) &&
         std::apply([](const auto&... f) { return (plain_name(f.name) && ...); }, K::fields());
}

// A kind's tag and field names need no escaping: the counting writer takes
// them by their sizes.
template <class W>
void write_key(W& w, std::string_view name) {
  if constexpr (std::is_same_v<W, json::CountingWriter>) {
    w.plain_key(name);
  } else {
    w.key(name);
  }
}

// Shared by the real and the counting writer, so text and size follow the same rules. The key is
// written inside each branch because an absent left-out field must leave no key: a ToolInputDelta
// without id gives {"type":"tool_input_delta","delta":"x"}.
template <class W, class K>
void write_kind(W& w, const K& k) {
  static_assert(plain_names<K>());
  w.begin_object();
  write_key(w, "type");
  if constexpr (std::is_same_v<W, json::CountingWriter>) {
    w.plain_value(K::kInfo.tag);
  } else {
    w.value(K::kInfo.tag);
  }
  // The comma fold calls one() from left to right, which puts the fields in table order; one() is
  // generic because each field has its own member type.
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& field) {
          const auto& v = k.*(field.member);
          if constexpr (is_optional_v<std::remove_cvref_t<decltype(v)>>) {
            if (!v) {
              if (field.when_absent == WhenAbsent::null) {
                write_key(w, field.name);
                w.null();
              }
              return;
            }
            write_key(w, field.name);
            write_value(w, *v);
          } else {
            write_key(w, field.name);
            write_value(w, v);
          }
        };
        (one(f), ...);
      },
      K::fields());
  w.end_object();
}

// Mirrors write_kind(): a change to the rules for absent fields has to be made in both, or
// to_value() and the text would differ.
template <class K>
json::Value kind_value(const K& k) {
  json::Value out = json::Value::object();
  auto& members = out.get_ref<json::Value::object_t&>();
  members.emplace("type", K::kInfo.tag);
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& field) {
          const auto& v = k.*(field.member);
          if constexpr (is_optional_v<std::remove_cvref_t<decltype(v)>>) {
            if (v) {
              members.emplace(field.name, value_of(*v));
            } else if (field.when_absent == WhenAbsent::null) {
              members.emplace(field.name, nullptr);
            }
          } else {
            members.emplace(field.name, value_of(v));
          }
        };
        (one(f), ...);
      },
      K::fields());
  return out;
}

std::string elements(std::size_t n) { return fmt::format("{} element{}", n, n == 1 ? "" : "s"); }

// Expects an object, or an array with at least the tag in it; read_event() makes sure of that, so
// size() - 1 below cannot wrap. Object keys that the table does not list are ignored.
template <class K, class V>
K read_kind(V& v) {
  constexpr auto table = K::fields();
  constexpr std::size_t n = std::tuple_size_v<decltype(table)>;
  K out;
  if (v.is_array()) {
    // Element 0 is the tag; the fields follow by position.
    const std::size_t given = v.size() - 1;
    if (given > n) throw json::invalid_length(given, elements(n) + " in sequence");
    std::size_t i = 0;
    std::apply(
        [&](const auto&... f) {
          auto one = [&](const auto& field) {
            using T = typename std::remove_cvref_t<decltype(field)>::Type;
            if (i < given) {
              out.*(field.member) = take<T>(v[i + 1]);
            } else if (!field.can_end_array) {
              // For ["turn_end", 3], given is 1: turn takes 3, then usage at i = 1 fails with
              // length 1 and the text "struct variant AgentEvent::TurnEnd with 2 elements".
              throw json::invalid_length(
                  i, fmt::format("struct variant AgentEvent::{} with {}", K::kInfo.variant, elements(n)));
            }
            ++i;
          };
          (one(f), ...);
        },
        table);
    return out;
  }
  // The reference keeps v's constness, from which take() decides between moving and copying.
  auto& members = v.template get_ref<
      std::conditional_t<std::is_const_v<V>, const json::Value::object_t&, json::Value::object_t&>>();
  // Values that do not fit fail first; then the first missing required
  // field in declared order is named.
  std::bitset<n> missing;
  std::size_t i = 0;
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& field) {
          using T = typename std::remove_cvref_t<decltype(field)>::Type;
          auto it = members.find(field.name);
          if (it != members.end()) {
            if (json::is_repeat_mark(it->second)) throw json::duplicate_field(field.name);
            out.*(field.member) = take<T>(it->second);
          } else {
            // Only noted, not thrown: {"type":"tool_start","name":5} must fail on the type of name
            // before the missing id is reported.
            missing.set(i);
          }
          ++i;
        };
        (one(f), ...);
      },
      table);
  // Missing fields that are not required keep the value K was built with, such as 0 for
  // SubagentStart::started_ms.
  if (missing.any()) {
    i = 0;
    std::apply(
        [&](const auto&... f) {
          auto one = [&](const auto& field) {
            // i++ has to stand left of && so that it runs for each field; on the right it would be
            // skipped and the index would fall behind.
            if (missing.test(i++) && field.read_class == ReadClass::required)
              throw json::missing_field(field.name);
          };
          (one(f), ...);
        },
        table);
  }
  return out;
}

// ---- The table of kinds ----

template <std::size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> tags_of(std::index_sequence<I...>) {
  return {std::variant_alternative_t<I, AgentEvent::Variant>::kInfo.tag...};
}
template <std::size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> variants_of(std::index_sequence<I...>) {
  return {std::variant_alternative_t<I, AgentEvent::Variant>::kInfo.variant...};
}
template <std::size_t... I>
constexpr bool indices_match(std::index_sequence<I...>) {
  return ((std::variant_alternative_t<I, AgentEvent::Variant>::kInfo.index == I) && ...);
}

using KindIndices = std::make_index_sequence<AgentEvent::kKindCount>;
// Indices run from 0 to 43. Inserting a kind in the middle shifts all later ones, whose kInfo must
// then be renumbered.
static_assert(AgentEvent::kKindCount == 44);
static_assert(indices_match(KindIndices{}), "a kind's index must be its place in AgentEvent::Variant");

constexpr auto kVariantNames = variants_of(KindIndices{});

template <class V, std::size_t... I>
AgentEvent read_by_index(std::size_t index, V& v, std::index_sequence<I...>) {
  using Reader = AgentEvent (*)(V&);
  // One reader per alternative, in variant order. The index is not checked here, so it must come
  // from a lookup in kAgentEventTags.
  static constexpr Reader readers[] = {[](V& value) {
    return AgentEvent(read_kind<std::variant_alternative_t<I, AgentEvent::Variant>>(value));
  }...};
  return readers[index](v);
}

template <class V>
AgentEvent read_event(V& v) {
  const json::Value* tag = nullptr;
  if (v.is_object()) {
    tag = json::find_member(std::as_const(v), "type");
  } else if (v.is_array()) {
    // An empty array leaves tag null and so ends in the same missing "type" error as an object
    // without the key.
    if (!v.empty()) tag = &v[0];
  } else {
    throw json::invalid_type(v, "internally tagged enum AgentEvent");
  }
  if (!tag) throw json::missing_field("type");
  return read_by_index(json::variant_index(*tag, kAgentEventTags), v, KindIndices{});
}

}  // namespace

const std::array<std::string_view, AgentEvent::kKindCount> kAgentEventTags = tags_of(KindIndices{});

// The moves below are declared noexcept, so a member whose move threw would end the program; a
// kind with such a member is refused at compile time instead.
static_assert(std::is_nothrow_move_constructible_v<AgentEvent::Variant> &&
              std::is_nothrow_move_assignable_v<AgentEvent::Variant>);
AgentEvent::AgentEvent(const AgentEvent&) = default;
AgentEvent::AgentEvent(AgentEvent&&) noexcept = default;
AgentEvent& AgentEvent::operator=(const AgentEvent&) = default;
AgentEvent& AgentEvent::operator=(AgentEvent&&) noexcept = default;
AgentEvent::~AgentEvent() = default;
bool operator==(const AgentEvent&, const AgentEvent&) = default;

std::string_view AgentEvent::tag() const { return kAgentEventTags[kind_.index()]; }
std::string_view AgentEvent::variant_name() const { return kVariantNames[kind_.index()]; }

void AgentEvent::to_json(json::Writer& w) const {
  std::visit([&w](const auto& k) { write_kind(w, k); }, kind_);
}

std::size_t AgentEvent::compact_json_size() const {
  json::CountingWriter w;
  std::visit([&w](const auto& k) { write_kind(w, k); }, kind_);
  return w.size();
}

std::string AgentEvent::to_compact_json() const {
  std::string out;
  json::Writer w(out);
  to_json(w);
  return out;
}

std::string AgentEvent::to_pretty_json() const {
  std::string out;
  json::Writer w(out, json::Style::pretty);
  to_json(w);
  return out;
}

json::Value AgentEvent::to_value() const {
  return std::visit([](const auto& k) { return kind_value(k); }, kind_);
}

AgentEvent AgentEvent::from_json(const json::Value& v) { return read_event(v); }

// The named parameter is a non-const lvalue, so read_event() moves texts and JSON values out of
// it. If a later field fails, the caller's value may already be partly emptied.
AgentEvent AgentEvent::from_json(json::Value&& v) { return read_event(v); }

AgentEvent AgentEvent::from_text(std::string_view text) {
  json::Value v = json::parse(text, json::kRecordParse);
  return read_event(v);
}

}  // namespace nyx::events

#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

namespace nyx::events {

// How one field of an event kind is written and read. A kind lists its
// fields, in declared order, as a table of these:
//
//   field("id", &ToolEnd::id)                        written always, required
//   field("args", &ToolEnd::args).left_out()         optional: key skipped when absent
//   field("reason", &X::reason).null_when_absent()   optional: written as null when absent
//   field("started_ms", &X::started_ms).defaulted()  a missing key takes the type's default
//   ... .may_end_array()                             the array form may stop before it
//
// A std::optional member must say left_out or null_when_absent; a member
// that is not optional must not.
enum class WhenAbsent : std::uint8_t { not_optional, left_out, null };
enum class ReadClass : std::uint8_t { required, optional, defaulted };

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

template <class C, class T>
struct EventField {
  using Kind = C;
  using Type = T;

  std::string_view name;  // the JSON key
  T C::*member;
  WhenAbsent when_absent = WhenAbsent::not_optional;
  ReadClass read_class = ReadClass::required;
  bool can_end_array = false;

  constexpr EventField left_out() const {
    static_assert(is_optional_v<T>, "only an optional field can be left out");
    EventField f = *this;
    f.when_absent = WhenAbsent::left_out;
    f.read_class = ReadClass::optional;
    return f;
  }
  constexpr EventField null_when_absent() const {
    static_assert(is_optional_v<T>, "only an optional field can be absent");
    EventField f = *this;
    f.when_absent = WhenAbsent::null;
    f.read_class = ReadClass::optional;
    return f;
  }
  constexpr EventField defaulted() const {
    static_assert(!is_optional_v<T>, "an optional field reads as absent, not as a default");
    EventField f = *this;
    f.read_class = ReadClass::defaulted;
    return f;
  }
  constexpr EventField may_end_array() const {
    EventField f = *this;
    f.can_end_array = true;
    return f;
  }
};

template <class C, class T>
constexpr EventField<C, T> field(std::string_view name, T C::*member) {
  return EventField<C, T>{name, member};
}

// The identity of a kind: its index in the fixed order, its JSON tag and its
// variant name (the name reading errors use).
struct EventKindInfo {
  std::size_t index;
  std::string_view tag;
  std::string_view variant;
};

}  // namespace nyx::events

/*
 * Turns a typed tool failure into JSON and debug text, reads it back, and derives one from a
 * workspace error. Reading goes from from_json, which finds the tag, through tag_index, which
 * makes it a number, to read_by_index, which picks the read_variant instantiation for that number.
 * The number is the alternative's position in Variant and also indexes both name arrays, so those
 * three orders must agree. Field names and order come from the fields_of tables, so a new field
 * has to be listed there to be written or read.
 */
#include "core/events/tool_error_kind.hpp"

#include <fmt/format.h>

#include <tuple>

#include "base/debug/form.hpp"
#include "base/json/error.hpp"
#include "base/json/record_reader.hpp"
#include "core/error/workspace_error.hpp"

namespace nyx::events {
namespace {

using K = ToolErrorKind;

// Indexed by kind_.index() when writing and searched by tag_index when reading. Timeout is
// alternative 5 of Variant, so "timeout" must stay entry 5.
constexpr std::string_view kErrorKindTags[] = {
    "version_conflict", "remote_git_conflict", "not_found",       "invalid_argument", "unsupported",
    "timeout",          "cancelled",           "partial_failure", "rate_limited",
};
// Same order as the tags, but used only in the debug text and in one length error; the reader does
// not accept these spellings as tags.
constexpr std::string_view kErrorKindVariants[] = {
    "VersionConflict", "RemoteGitConflict", "NotFound",       "InvalidArgument", "Unsupported",
    "Timeout",         "Cancelled",         "PartialFailure", "RateLimited",
};

// Pairs a JSON name with a pointer to member, so generic code can read or assign the field while
// its type T stays known at compile time.
template <class C, class T>
struct KindField {
  std::string_view name;
  T C::*member;
};
template <class C, class T>
constexpr KindField<C, T> kf(std::string_view name, T C::*member) {
  return {name, member};
}

// Each kind's fields in declared order: the one table the writer, the reader
// and the debug form walk.
constexpr auto fields_of(const K::VersionConflict*) {
  return std::tuple{kf("path", &K::VersionConflict::path), kf("expected", &K::VersionConflict::expected),
                    kf("actual", &K::VersionConflict::actual)};
}
constexpr auto fields_of(const K::RemoteGitConflict*) {
  return std::tuple{kf("code", &K::RemoteGitConflict::code), kf("message", &K::RemoteGitConflict::message)};
}
constexpr auto fields_of(const K::NotFound*) { return std::tuple{kf("path", &K::NotFound::path)}; }
constexpr auto fields_of(const K::InvalidArgument*) {
  return std::tuple{kf("message", &K::InvalidArgument::message)};
}
constexpr auto fields_of(const K::Unsupported*) {
  return std::tuple{kf("message", &K::Unsupported::message)};
}
constexpr auto fields_of(const K::Timeout*) {
  return std::tuple{kf("op", &K::Timeout::op), kf("duration_ms", &K::Timeout::duration_ms)};
}
constexpr auto fields_of(const K::Cancelled*) { return std::tuple{kf("op", &K::Cancelled::op)}; }
constexpr auto fields_of(const K::PartialFailure*) {
  return std::tuple{kf("failed", &K::PartialFailure::failed), kf("total", &K::PartialFailure::total)};
}
constexpr auto fields_of(const K::RateLimited*) {
  return std::tuple{kf("retry_after_ms", &K::RateLimited::retry_after_ms)};
}

// The null pointer only selects the fields_of overload for V; those functions leave the parameter
// unnamed and never dereference it.
template <class V>
constexpr auto fields() {
  return fields_of(static_cast<const V*>(nullptr));
}

// An empty optional becomes an explicit null, so its key stays in the object instead of vanishing.
template <class T>
json::Value field_value(const T& v) {
  if constexpr (json::detail::is_optional<T>::value) {
    return v ? json::Value(*v) : json::Value(nullptr);
  } else {
    return json::Value(v);
  }
}

template <std::size_t I>
K read_variant(const json::Value& v) {
  using V = std::variant_alternative_t<I, K::Variant>;
  constexpr auto table = fields<V>();
  V out;
  if (v.is_array()) {
    // Element 0 is the tag; every field has its place, optional ones too.
    constexpr std::size_t n = std::tuple_size_v<decltype(table)>;
    // Cannot wrap below zero, because from_json rejects an empty array before dispatching here.
    const std::size_t given = v.size() - 1;
    // Surplus elements are an error in an array, while unknown members of an object are never
    // looked at. With ["not_found","a","b"], given is 2 and n is 1, so this throws.
    if (given > n) {
      throw json::invalid_length(given, fmt::format("{} element{} in sequence", n, n == 1 ? "" : "s"));
    }
    // Counts the fields read so far. The comma fold below runs left to right, so i is also the
    // field's declared position.
    std::size_t i = 0;
    std::apply(
        [&](const auto&... f) {
          auto one = [&](const auto& field) {
            using T = std::remove_cvref_t<decltype(out.*(field.member))>;
            // Applies to optional fields too: ["version_conflict","a","v1"] has given 2, so the
            // third field fails at i = 2, although an object may leave "actual" out.
            if (i >= given) {
              throw json::invalid_length(i, fmt::format("struct variant ToolErrorKind::{} with {} element{}",
                                                        kErrorKindVariants[I], n, n == 1 ? "" : "s"));
            }
            out.*(field.member) = json::from_value<T>(v[i + 1]);
            ++i;
          };
          (one(f), ...);
        },
        table);
    return K(std::move(out));
  }
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& field) {
          using T = std::remove_cvref_t<decltype(out.*(field.member))>;
          // Looked up by name, so member order does not matter. The throwing branch is compiled
          // only for fields that are not optional.
          if (const json::Value* found = json::find_member(v, field.name)) {
            out.*(field.member) = json::from_value<T>(*found);
          } else if constexpr (!json::detail::is_optional<T>::value) {
            throw json::missing_field(field.name);
          }
        };
        (one(f), ...);
      },
      table);
  return K(std::move(out));
}

// Turns a run-time index into the compile-time one read_variant needs, through a table with one
// function pointer per alternative. The index is not checked here; tag_index has to deliver one
// within range.
template <std::size_t... I>
K read_by_index(std::size_t index, const json::Value& v, std::index_sequence<I...>) {
  using Reader = K (*)(const json::Value&);
  static constexpr Reader readers[] = {&read_variant<I>...};
  return readers[index](v);
}

// Accepts an integer position or a tag name and returns the position in kErrorKindTags.
std::size_t tag_index(const json::Value& tag) {
  if (tag.is_number_unsigned() || tag.is_number_integer()) {
    // The sign is settled before the unsigned read in the next condition, so -1 is refused as
    // negative and not converted first. Of the rest, 8 passes and 9 fails.
    const bool negative = tag.is_number_integer() && !tag.is_number_unsigned() && tag.get<std::int64_t>() < 0;
    if (negative || tag.get<std::uint64_t>() >= std::size(kErrorKindTags)) {
      // The limit in this text is a literal while the check uses the array's size, so a new kind
      // means changing both the arrays and this string.
      throw json::invalid_value(tag, "variant index 0 <= i < 9");
    }
    return static_cast<std::size_t>(tag.get<std::uint64_t>());
  }
  return json::variant_index(tag, kErrorKindTags);
}

}  // namespace

// Chooses the kind at compile time from the type of the error's detail. A detail type without a
// branch of its own still compiles and gives nullopt.
std::optional<ToolErrorKind> ToolErrorKind::from_workspace_error(const workspace::WorkspaceError& error) {
  using W = workspace::WorkspaceError;
  return std::visit(
      [](const auto& d) -> std::optional<ToolErrorKind> {
        using D = std::remove_cvref_t<decltype(d)>;
        if constexpr (std::is_same_v<D, W::NotFound>) {
          return NotFound{d.path};
        } else if constexpr (std::is_same_v<D, workspace::WorkspaceVersionConflict>) {
          return VersionConflict{d.path, d.expected, d.actual};
        } else if constexpr (std::is_same_v<D, workspace::RemoteGitConflict>) {
          return RemoteGitConflict{d.code, d.message};
        } else if constexpr (std::is_same_v<D, W::InvalidArgument>) {
          return InvalidArgument{d.message};
        } else if constexpr (std::is_same_v<D, W::Timeout>) {
          // Whole milliseconds, rounded down; a span of time has no sign.
          const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d.duration).count();
          // Without the test a negative count would wrap to a huge unsigned number; it becomes 0
          // instead. 2500 ms stays 2500, and 999999 ns truncates to 0.
          return Timeout{d.op, ms > 0 ? static_cast<std::uint64_t>(ms) : 0};
        } else if constexpr (std::is_same_v<D, W::Unsupported>) {
          return Unsupported{d.what};
        } else {
          return std::nullopt;
        }
      },
      error.detail());
}

// The view points into a static array, so it may outlive this object.
std::string_view ToolErrorKind::type_name() const { return kErrorKindTags[kind_.index()]; }

// "type" is written before the visit and the fold then follows the table, which fixes the order of
// the text.
void ToolErrorKind::to_json(json::Writer& w) const {
  w.begin_object().field("type", type_name());
  std::visit(
      [&w](const auto& k) {
        std::apply([&](const auto&... f) { (w.field(f.name, k.*(f.member)), ...); },
                   fields<std::remove_cvref_t<decltype(k)>>());
      },
      kind_);
  w.end_object();
}

// Members are set by key, so the table's order is not kept; from_json can still read the result
// because it finds object members by name.
json::Value ToolErrorKind::to_value() const {
  json::Value v = json::Value::object();
  v["type"] = type_name();
  std::visit(
      [&v](const auto& k) {
        std::apply([&](const auto&... f) { ((v[std::string(f.name)] = field_value(k.*(f.member))), ...); },
                   fields<std::remove_cvref_t<decltype(k)>>());
      },
      kind_);
  return v;
}

ToolErrorKind ToolErrorKind::from_json(const json::Value& v) {
  // Stays null both for an object without "type" and for an empty array, so one check below
  // reports either case.
  const json::Value* tag = nullptr;
  if (v.is_object()) {
    tag = json::find_member(v, "type");
  } else if (v.is_array()) {
    if (!v.empty()) tag = &v[0];
  } else {
    throw json::invalid_type(v, "internally tagged enum ToolErrorKind");
  }
  if (!tag) throw json::missing_field("type");
  // tag_index runs before any field is read, so a bad tag is reported even when fields are wrong
  // or missing as well.
  return read_by_index(tag_index(*tag), v, std::make_index_sequence<std::variant_size_v<Variant>>{});
}

std::string ToolErrorKind::debug_text() const {
  std::string out(kErrorKindVariants[kind_.index()]);
  std::visit(
      [&out](const auto& k) {
        out += " { ";
        // The separator goes in front of each field except the first, which avoids a trailing
        // comma before the closing brace.
        bool first = true;
        std::apply(
            [&](const auto&... f) {
              ((out += (first ? "" : ", "), out += f.name, out += ": ", out += debug::form(k.*(f.member)),
                first = false),
               ...);
            },
            fields<std::remove_cvref_t<decltype(k)>>());
        out += " }";
      },
      kind_);
  return out;
}

}  // namespace nyx::events

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"

namespace nyx::workspace {
class WorkspaceError;
}

namespace nyx::events {

// A typed failure that a tool reports beside its message, with the facts a
// caller can act on. Nine kinds in a fixed order; the order gives the integer
// tags 0 to 8 that the reader accepts.
class ToolErrorKind {
 public:
  // A compare-and-swap write found the file changed.
  struct VersionConflict {
    std::string path;
    std::string expected;               // the version the caller held
    std::optional<std::string> actual;  // the version found, if any
    friend bool operator==(const VersionConflict&, const VersionConflict&) = default;
  };
  // A remote git service refused the change.
  struct RemoteGitConflict {
    std::string code;
    std::string message;
    friend bool operator==(const RemoteGitConflict&, const RemoteGitConflict&) = default;
  };
  struct NotFound {
    std::string path;
    friend bool operator==(const NotFound&, const NotFound&) = default;
  };
  struct InvalidArgument {
    std::string message;
    friend bool operator==(const InvalidArgument&, const InvalidArgument&) = default;
  };
  struct Unsupported {
    std::string message;
    friend bool operator==(const Unsupported&, const Unsupported&) = default;
  };
  struct Timeout {
    std::string op;
    std::uint64_t duration_ms = 0;  // how long the operation was allowed
    friend bool operator==(const Timeout&, const Timeout&) = default;
  };
  struct Cancelled {
    std::string op;
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
  };
  // Some parts of a multi-part call failed.
  struct PartialFailure {
    std::uint64_t failed = 0;
    std::uint64_t total = 0;
    friend bool operator==(const PartialFailure&, const PartialFailure&) = default;
  };
  struct RateLimited {
    std::optional<std::uint64_t> retry_after_ms;
    friend bool operator==(const RateLimited&, const RateLimited&) = default;
  };

  using Variant = std::variant<VersionConflict, RemoteGitConflict, NotFound, InvalidArgument, Unsupported,
                               Timeout, Cancelled, PartialFailure, RateLimited>;

  template <class K>
  requires std::constructible_from<Variant, K> ToolErrorKind(K kind) : kind_(std::move(kind)) {}

  const Variant& variant() const { return kind_; }
  std::size_t index() const { return kind_.index(); }
  // "version_conflict", ..., "rate_limited".
  std::string_view type_name() const;

  // The kind matching a failure of the workspace layer; none for a backend
  // failure, which has no typed counterpart.
  static std::optional<ToolErrorKind> from_workspace_error(const workspace::WorkspaceError& error);

  // {"type": ..., fields in declared order}; every field written, an absent
  // one as null.
  void to_json(json::Writer& w) const;
  // The same members in a generic value (keys in byte order).
  json::Value to_value() const;
  // An object, or an array of the tag and the fields in order. The tag is
  // one of the nine names or an integer 0 to 8; texts and counts are
  // required, "actual" and "retry_after_ms" may be missing or null.
  static ToolErrorKind from_json(const json::Value& v);

  // The debug form, as diagnostics print it:
  //   NotFound { path: "a" }, RateLimited { retry_after_ms: None }
  std::string debug_text() const;

  friend bool operator==(const ToolErrorKind&, const ToolErrorKind&) = default;

 private:
  Variant kind_;
};

}  // namespace nyx::events

#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <variant>

#include "base/error.hpp"

namespace nyx::workspace {

// A write refused because the file changed since it was read.
struct WorkspaceVersionConflict {
  std::string path;
  std::string expected;               // the version the caller read
  std::optional<std::string> actual;  // the version found, when the backend knows it
};

// A conflict reported by a remote git server (409 or 422).
struct RemoteGitConflict {
  std::string code;
  std::string message;
};

// The typed error of workspace file operations. Its message() is the display
// text tools show the model; its chain continues with the causes of a wrapped
// backend error. Tools map the kind to a tool error kind, so it matters:
// VersionConflict tells the model to re-read and retry.
class WorkspaceError : public Error {
 public:
  struct NotFound {
    std::string path;
  };
  struct InvalidArgument {
    std::string message;
  };
  struct Timeout {
    std::string op;
    std::chrono::nanoseconds duration;
  };
  struct Unsupported {
    std::string what;
  };
  // Any other failure: the wrapped error is the whole text.
  struct Backend {};

  // In this order; the index is the variant number.
  using Detail = std::variant<NotFound, WorkspaceVersionConflict, RemoteGitConflict, InvalidArgument, Timeout,
                              Unsupported, Backend>;
  enum class Kind {
    NotFound,
    VersionConflict,
    RemoteGitConflict,
    InvalidArgument,
    Timeout,
    Unsupported,
    Backend
  };

  static WorkspaceError not_found(std::string path) { return WorkspaceError(NotFound{std::move(path)}); }
  static WorkspaceError version_conflict(WorkspaceVersionConflict c) { return WorkspaceError(std::move(c)); }
  static WorkspaceError remote_git_conflict(RemoteGitConflict c) { return WorkspaceError(std::move(c)); }
  static WorkspaceError invalid_argument(std::string message) {
    return WorkspaceError(InvalidArgument{std::move(message)});
  }
  static WorkspaceError timeout(std::string op, std::chrono::nanoseconds duration) {
    return WorkspaceError(Timeout{std::move(op), duration});
  }
  static WorkspaceError unsupported(std::string what) { return WorkspaceError(Unsupported{std::move(what)}); }
  // Any general error becomes Backend with its text and causes unchanged.
  static WorkspaceError backend(const std::exception& error);
  static WorkspaceError backend(std::string message);

  Kind kind() const { return static_cast<Kind>(detail_.index()); }
  const Detail& detail() const { return detail_; }

 private:
  explicit WorkspaceError(Detail detail);
  WorkspaceError(Error wrapped);
  Detail detail_;
};

}  // namespace nyx::workspace

/*
 * Builds workspace errors so that the base Error always holds the full display text. A typed
 * detail is turned into its sentence by a visitor; a general failure is wrapped as it is and
 * marked Backend.
 */
#include "core/error/workspace_error.hpp"

#include <fmt/format.h>

#include "base/debug/form.hpp"

namespace nyx::workspace {
namespace {

std::string display_text(const WorkspaceError::Detail& detail) {
  struct Visitor {
    std::string operator()(const WorkspaceError::NotFound& d) const { return "path not found: " + d.path; }
    std::string operator()(const WorkspaceVersionConflict& d) const {
      // The found version is optional, so it goes to debug::form as the optional itself and is
      // never dereferenced here.
      return fmt::format(
          "version conflict on {}: expected version {}, found {} (file modified by another writer; re-read "
          "and retry)",
          d.path, debug::form(d.expected), debug::form(d.actual));
    }
    std::string operator()(const RemoteGitConflict& d) const {
      return fmt::format("remote git conflict: {}: {}", d.code, d.message);
    }
    std::string operator()(const WorkspaceError::InvalidArgument& d) const {
      return "invalid argument: " + d.message;
    }
    std::string operator()(const WorkspaceError::Timeout& d) const {
      return fmt::format("workspace operation '{}' timed out after {}", d.op,
                         debug::format_duration(d.duration));
    }
    std::string operator()(const WorkspaceError::Unsupported& d) const {
      return "not supported by this backend: " + d.what;
    }
    // Needed only to make the visitor cover every alternative: the factories build Backend errors
    // through the other constructor, which takes its text from the wrapped error.
    std::string operator()(const WorkspaceError::Backend&) const { return {}; }
  };
  return std::visit(Visitor{}, detail);
}

}  // namespace

// The base is initialised before detail_, so the text is made before the detail is moved away.
WorkspaceError::WorkspaceError(Detail detail) : Error(display_text(detail)), detail_(std::move(detail)) {}

WorkspaceError::WorkspaceError(Error wrapped) : Error(std::move(wrapped)), detail_(Backend{}) {}

WorkspaceError WorkspaceError::backend(const std::exception& error) {
  // Copying the Error keeps its causes; other exceptions pass on only their what().
  if (const auto* e = dynamic_cast<const Error*>(&error)) return WorkspaceError(Error(*e));
  return WorkspaceError(Error(error.what()));
}

WorkspaceError WorkspaceError::backend(std::string message) {
  return WorkspaceError(Error(std::move(message)));
}

}  // namespace nyx::workspace

#pragma once

#include <exception>
#include <optional>

#include "core/events/tool_error_kind.hpp"
#include "core/workspace/workspace_error.hpp"

// How the file-changing tools classify a failed workspace write.
namespace nyx::tools::builtin {

// The typed kind of a WorkspaceError (none for a backend error or any other exception).
inline std::optional<events::ToolErrorKind> error_kind_of(const std::exception& e) {
  const auto* ws = dynamic_cast<const workspace::WorkspaceError*>(&e);
  return ws == nullptr ? std::nullopt : events::ToolErrorKind::from_workspace_error(*ws);
}

// A compare-and-swap write that found another writer's version.
inline bool is_version_conflict(const std::exception& e) {
  const auto* ws = dynamic_cast<const workspace::WorkspaceError*>(&e);
  return ws != nullptr && ws->kind() == workspace::WorkspaceError::Kind::VersionConflict;
}

}  // namespace nyx::tools::builtin

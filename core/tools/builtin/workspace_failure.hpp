#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/error/workspace_error.hpp"
#include "core/events/tool_error_kind.hpp"
#include "core/tools/tool_output.hpp"

// How the file-changing tools classify and report a failed workspace write.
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

// The failed output `text` for a write that threw `e`, typed with its kind when it has one.
inline ToolOutput failed_write_output(const std::exception& e, std::string text) {
  ToolOutput out = ToolOutput::error(std::move(text));
  if (auto kind = error_kind_of(e)) out = std::move(out).with_error_kind(std::move(*kind));
  return out;
}

// The failed output of the write that ends a read-modify-write `change` of
// `display` ("edit", "patch"): a version conflict asks for a re-read and a
// retry; any other failure reads "{failed} {display}: {error}".
inline ToolOutput failed_rewrite_output(const std::exception& e, std::string_view display,
                                        std::string_view change, std::string_view failed) {
  return failed_write_output(
      e, is_version_conflict(e)
             ? fmt::format("Concurrent modification detected on {}: the file changed between read and write. "
                           "Re-read the file and retry the {}.",
                           display, change)
             : fmt::format("{} {}: {}", failed, display, e.what()));
}

}  // namespace nyx::tools::builtin

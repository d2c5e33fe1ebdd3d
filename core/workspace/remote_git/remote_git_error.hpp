#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "core/error/workspace_error.hpp"

namespace nyx::workspace::remote_git {

// A conflict reported by the server (409 or 422), as a general error whose
// typed payload callers recover with find_cause. Text: "remote git conflict:
// {code}: {message}".
class RemoteGitConflictError : public Error {
 public:
  explicit RemoteGitConflictError(RemoteGitConflict conflict);
  const RemoteGitConflict& conflict() const { return conflict_; }

 private:
  RemoteGitConflict conflict_;
};

// "RemoteGitConflict { code: \"x\", message: \"y\" }"
std::string debug_form(const RemoteGitConflict& conflict);

// The error for an answer with a status outside 200..299: a typed conflict
// for 409 and 422, otherwise nyx::Error with the status's message.
std::exception_ptr map_error_response(std::string_view op, std::uint16_t status, std::string_view body);

// The DEBUG call event of one exchange (target
// "nyx_code_core::workspace::remote_git"); status 0 for no answer.
void emit_remote_git_event(std::string_view op, std::string_view repo_id, std::uint16_t status, bool ok,
                           std::chrono::steady_clock::duration elapsed, std::uint64_t bytes);

}  // namespace nyx::workspace::remote_git

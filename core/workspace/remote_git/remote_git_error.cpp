/*
 * Turns a failed answer of the remote git server into an exception and logs single exchanges. The
 * body is decoded as a JSON error record, with the raw body as fallback, and the status then
 * chooses between a typed conflict and a general error. The exception is returned, not thrown, so
 * the caller decides when to raise it. Logging is a separate call and shares no state with the
 * mapping.
 */
#include "core/workspace/remote_git/remote_git_error.hpp"

#include <fmt/format.h>

#include "base/debug/form.hpp"
#include "base/json/record_reader.hpp"
#include "base/log.hpp"
#include "core/workspace/call_duration.hpp"

namespace nyx::workspace::remote_git {

namespace {

constexpr std::string_view kRemoteGitEventTarget = "nyx_code_core::workspace::remote_git";

struct RemoteErrorDetail {
  std::string code;
  std::string message;
  static constexpr std::string_view kFields[] = {"code", "message"};
  static RemoteErrorDetail from_json(const json::Value& v) {
    json::RecordReader r(v, "struct RemoteErrorDetail", kFields);
    // A missing message becomes an empty string, while the code has no default.
    return {r.required<std::string>("code"), r.defaulted<std::string>("message", "")};
  }
};

struct RemoteErrorBody {
  RemoteErrorDetail error;
  static constexpr std::string_view kFields[] = {"error"};
  static RemoteErrorBody from_json(const json::Value& v) {
    json::RecordReader r(v, "struct RemoteErrorBody", kFields);
    return {r.required<RemoteErrorDetail>("error")};
  }
};

}  // namespace

// The base is built first, so the text is formatted from the strings before the move into
// conflict_ takes them.
RemoteGitConflictError::RemoteGitConflictError(RemoteGitConflict conflict)
    : Error(fmt::format("remote git conflict: {}: {}", conflict.code, conflict.message)),
      conflict_(std::move(conflict)) {}

std::string debug_form(const RemoteGitConflict& c) {
  return fmt::format("RemoteGitConflict {{ code: {}, message: {} }}", debug::form(c.code),
                     debug::form(c.message));
}

std::exception_ptr map_error_response(std::string_view op, std::uint16_t status, std::string_view body) {
  std::string code;
  std::string message;
  try {
    auto decoded = json::from_text<RemoteErrorBody>(body);
    code = std::move(decoded.error.code);
    message = std::move(decoded.error.message);
  } catch (const std::exception&) {
    // For a body that does not decode, the status stands in for the code. Status 503 with the body
    // "busy" ends as "server error (503): HTTP_503: busy".
    code = fmt::format("HTTP_{}", status);
    message = std::string(body);
  }
  std::string text;
  // The status alone decides the type, so a 409 without a JSON body is still a typed conflict,
  // with the code HTTP_409.
  if (status == 409 || status == 422) {
    return std::make_exception_ptr(RemoteGitConflictError({std::move(code), std::move(message)}));
  } else if (status == 400) {
    text = fmt::format("remote git '{}' bad request: {}: {}", op, code, message);
  } else if (status == 401 || status == 403) {
    text = fmt::format("remote git '{}' auth failed: {}: {}", op, code, message);
  } else if (status == 404) {
    text = fmt::format("remote git '{}' not found: {}: {}", op, code, message);
  } else if (status >= 500 && status <= 599) {
    text = fmt::format("remote git '{}' server error ({}): {}: {}", op, status, code, message);
  } else {
    text = fmt::format("remote git '{}' unexpected status {}: {}: {}", op, status, code, message);
  }
  return std::make_exception_ptr(Error(std::move(text)));
}

void emit_remote_git_event(std::string_view op, std::string_view repo_id, std::uint16_t status, bool ok,
                           std::chrono::steady_clock::duration elapsed, std::uint64_t bytes) {
  // Leaves before the duration and the field strings are built, which keeps calls cheap while
  // debug logging is off.
  if (!log::enabled(log::Level::Debug)) return;
  const std::uint64_t ms = call_duration_ms(elapsed);
  log::emit(log::Level::Debug, kRemoteGitEventTarget, "",
            {{"op", "git." + std::string(op)},
             {"repo_id", repo_id},
             {"status", status},
             {"outcome", ok ? "ok" : "error"},
             {"bytes", bytes},
             {"duration_ms", ms}});
}

}  // namespace nyx::workspace::remote_git

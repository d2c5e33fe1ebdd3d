/*
 * Gives a lane error its two texts from a kind plus either a text or a duration. The display text
 * is built once, in the constructor, and handed to the base class as what(). The debug form is put
 * together on each call from the stored kind and payload.
 */
#include "lane/lane_error.hpp"

#include "base/debug/duration.hpp"
#include "base/debug/quote.hpp"

namespace nyx::lane {
namespace {

std::string display_text(LaneError::Kind kind, const std::string& text) {
  using K = LaneError::Kind;
  switch (kind) {
    case K::LaneNotFound: return "Lane not found: " + text;
    case K::QueueError: return "Queue error: " + text;
    case K::ConfigError: return "Configuration error: " + text;
    case K::CommandError: return "Command execution error: " + text;
    case K::JobNotFound: return "Job not found: " + text;
    case K::JobStateConflict: return "Job state conflict: " + text;
    case K::JobLeaseConflict: return "Job lease conflict: " + text;
    case K::ShutdownInProgress: return "Queue is shutting down, not accepting new commands";
    // These kinds get no prefix, so the caller's text is shown as it stands. A time-out made by
    // timeout() doesn't come through here: its constructor writes its own message.
    case K::UnrecoverableJob:
    case K::Other:
    case K::Timeout: break;
  }
  return text;
}

}  // namespace

std::string_view kind_name(LaneError::Kind kind) {
  using K = LaneError::Kind;
  switch (kind) {
    case K::LaneNotFound: return "LaneNotFound";
    case K::QueueError: return "QueueError";
    case K::ConfigError: return "ConfigError";
    case K::CommandError: return "CommandError";
    case K::JobNotFound: return "JobNotFound";
    case K::JobStateConflict: return "JobStateConflict";
    case K::JobLeaseConflict: return "JobLeaseConflict";
    case K::UnrecoverableJob: return "UnrecoverableJob";
    case K::Timeout: return "Timeout";
    case K::ShutdownInProgress: return "ShutdownInProgress";
    case K::Other: return "Other";
  }
  // Reached only by a value outside the enumerators.
  return "Other";
}

// The base is built first, so display_text reads `text` before the last initialiser moves it away.
LaneError::LaneError(Kind kind, std::string text)
    : nyx::Error(display_text(kind, text)), kind_(kind), text_(std::move(text)) {}

LaneError::LaneError(std::chrono::nanoseconds after)
    : nyx::Error("Command timed out after " + debug::format_duration(after)),
      kind_(Kind::Timeout),
      timeout_(after) {}

LaneError LaneError::timeout(std::chrono::nanoseconds after) { return LaneError(after); }

std::string LaneError::debug_form() const {
  std::string out(kind_name(kind_));
  // No payload, so no parentheses. A time-out prints its duration unquoted, as its text_ is empty.
  if (kind_ == Kind::ShutdownInProgress) return out;
  out += '(';
  out += kind_ == Kind::Timeout ? debug::format_duration(timeout_) : debug::quote(text_);
  out += ')';
  return out;
}

}  // namespace nyx::lane

/*
 * Builds the workflow engine's errors: a factory composes the display text and stores the values
 * behind it, so callers can read them without parsing the message. The three string slots and two
 * number slots are shared between kinds, and the kind decides what they mean. debug_form reads the
 * slots back by kind, which ties it to the layout the factories choose. Serialization and Io
 * errors also keep a copy of the failure that caused them.
 */
#include "flow/error/flow_error.hpp"

#include <fmt/format.h>

#include "base/debug/quote.hpp"
#include "base/fs/os_error.hpp"

namespace nyx::flow {

// Keeps the number next to the text made from it, so code can still test for a certain errno after
// the error has been wrapped.
IoError IoError::from_errno(int code) { return IoError(fs::os_error_text(code), code); }

// The display text goes to the base class and is not rebuilt later; the slots hold the raw values
// beside it.
FlowError::FlowError(Kind kind, std::string display, std::string first, std::string second, std::string third)
    : nyx::Error(std::move(display)),
      kind_(kind),
      first_(std::move(first)),
      second_(std::move(second)),
      third_(std::move(third)) {}

FlowError FlowError::run_not_found(std::string run_id) {
  // Braces evaluate their elements from left to right, so the id is formatted before it is moved
  // from. With parentheses that order would not be guaranteed and the message could lose the id.
  return {Kind::RunNotFound, fmt::format("workflow run not found: {}", run_id), std::move(run_id)};
}

FlowError FlowError::run_terminal(std::string run_id) {
  return {Kind::RunTerminal, fmt::format("workflow run {} is already terminal", run_id), std::move(run_id)};
}

FlowError FlowError::invalid_run_id(std::string run_id) {
  return {Kind::InvalidRunId, fmt::format("workflow run id is invalid: {}", run_id), std::move(run_id)};
}

FlowError FlowError::run_conflict(std::string run_id, std::string reason) {
  return {Kind::RunConflict, fmt::format("workflow run {} conflicts with existing run: {}", run_id, reason),
          std::move(run_id), std::move(reason)};
}

FlowError FlowError::non_deterministic(std::string run_id, std::string reason) {
  return {Kind::NonDeterministic,
          fmt::format("non-deterministic workflow replay for run {}: {}", run_id, reason), std::move(run_id),
          std::move(reason)};
}

FlowError FlowError::event_conflict(std::string run_id, std::uint64_t expected_sequence,
                                    std::uint64_t actual_sequence) {
  FlowError e(Kind::EventConflict,
              fmt::format("event sequence conflict for run {}: expected {}, actual {}", run_id,
                          expected_sequence, actual_sequence),
              std::move(run_id));
  // The constructor takes strings only, so the numbers are filled in afterwards: expected in slot
  // 0, actual in slot 1, as the accessors and debug_form read them.
  e.numbers_[0] = expected_sequence;
  e.numbers_[1] = actual_sequence;
  return e;
}

FlowError FlowError::hook_token_not_found(std::string token) {
  return {Kind::HookTokenNotFound, fmt::format("active hook token not found: {}", token), std::move(token)};
}

FlowError FlowError::hook_token_conflict(std::string token, std::string existing_run_id,
                                         std::string existing_hook_id) {
  // Only the token is quoted in the display text, which keeps its ends visible when it holds
  // spaces or quotes; the two ids are printed as they are.
  return {Kind::HookTokenConflict,
          fmt::format("active hook token {} is already used by run {} hook {}", debug::quote(token),
                      existing_run_id, existing_hook_id),
          std::move(token), std::move(existing_run_id), std::move(existing_hook_id)};
}

FlowError FlowError::invalid_workflow(std::string message) {
  // These kinds belong to no run, so the first slot stays empty and the message goes into the
  // second, where text() and the default branch of debug_form look for it.
  return {
      Kind::InvalidWorkflow, fmt::format("invalid workflow definition: {}", message), {}, std::move(message)};
}

FlowError FlowError::invalid_transition(std::string message) {
  return {
      Kind::InvalidTransition, fmt::format("invalid state transition: {}", message), {}, std::move(message)};
}

FlowError FlowError::store(std::string message) {
  return {Kind::Store, fmt::format("event store error: {}", message), {}, std::move(message)};
}

FlowError FlowError::runtime(std::string message) {
  return {Kind::Runtime, fmt::format("runtime error: {}", message), {}, std::move(message)};
}

FlowError FlowError::serialization(const json::Error& error) {
  // The display text carries the prefix, while the second slot keeps the bare message, so
  // debug_form does not repeat "serialization error".
  FlowError e(Kind::Serialization, fmt::format("serialization error: {}", error.what()), {}, error.what());
  // The error gets its own copy, so the source outlives the argument. Copies of the FlowError
  // share it through the pointer, and its concrete type stays available to a dynamic_cast.
  e.source_ = std::make_shared<json::Error>(error);
  return e;
}

FlowError FlowError::io(const IoError& error) {
  FlowError e(Kind::Io, fmt::format("io error: {}", error.what()), {}, error.what());
  e.source_ = std::make_shared<IoError>(error);
  return e;
}

FlowError FlowError::replay_limit_exceeded(std::uint64_t limit) {
  // There is no text to keep, so both string slots in use elsewhere stay empty. The limit takes
  // number slot 0, the one expected_sequence() reads, so check kind() before trusting either
  // accessor.
  FlowError e(Kind::ReplayLimitExceeded, fmt::format("workflow replay exceeded {} iterations", limit), {});
  e.numbers_[0] = limit;
  return e;
}

std::string_view kind_name(FlowError::Kind kind) {
  using K = FlowError::Kind;
  // Without a default label, compilers can warn when a new kind has no case; until it gets one,
  // its name falls through to "Unknown".
  switch (kind) {
    case K::RunNotFound: return "RunNotFound";
    case K::RunTerminal: return "RunTerminal";
    case K::InvalidRunId: return "InvalidRunId";
    case K::RunConflict: return "RunConflict";
    case K::NonDeterministic: return "NonDeterministic";
    case K::EventConflict: return "EventConflict";
    case K::HookTokenNotFound: return "HookTokenNotFound";
    case K::HookTokenConflict: return "HookTokenConflict";
    case K::InvalidWorkflow: return "InvalidWorkflow";
    case K::InvalidTransition: return "InvalidTransition";
    case K::Store: return "Store";
    case K::Runtime: return "Runtime";
    case K::Serialization: return "Serialization";
    case K::Io: return "Io";
    case K::ReplayLimitExceeded: return "ReplayLimitExceeded";
  }
  return "Unknown";
}

std::string FlowError::debug_form() const {
  using K = Kind;
  const auto name = kind_name(kind_);
  switch (kind_) {
    case K::RunConflict:
    case K::NonDeterministic:
      // Doubled braces are fmt's escape for a literal brace, so this prints RunConflict { run_id:
      // "r1", reason: "..." }.
      return fmt::format("{} {{ run_id: {}, reason: {} }}", name, debug::quote(first_),
                         debug::quote(second_));
    case K::EventConflict:
      return fmt::format("{} {{ run_id: {}, expected_sequence: {}, actual_sequence: {} }}", name,
                         debug::quote(first_), numbers_[0], numbers_[1]);
    case K::HookTokenConflict:
      return fmt::format("{} {{ token: {}, existing_run_id: {}, existing_hook_id: {} }}", name,
                         debug::quote(first_), debug::quote(second_), debug::quote(third_));
    case K::ReplayLimitExceeded: return fmt::format("{}({})", name, numbers_[0]);
    case K::RunNotFound:
    case K::RunTerminal:
    case K::InvalidRunId:
    case K::HookTokenNotFound: return fmt::format("{}({})", name, debug::quote(first_));
    // Serves the kinds whose message sits in the second slot: InvalidWorkflow, InvalidTransition,
    // Store, Runtime, Serialization and Io. A new kind that keeps its value in the first slot
    // needs its own case, or it would print an empty pair of quotes.
    default: return fmt::format("{}({})", name, debug::quote(second_));
  }
}

}  // namespace nyx::flow

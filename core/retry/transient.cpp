/*
 * Classifies failures by searching their message text for known phrases. The exception_ptr
 * overload rethrows to reach a std::exception, which hands its what() to the string overload,
 * where the decision is made.
 */
#include "core/retry/transient.hpp"

#include <array>
#include <string>

#include "base/text/case_mapping.hpp"

namespace nyx::retry {

namespace {

// Entries must be lower case: the text is lower-cased before the search, so a capital here could
// not match.
constexpr std::array<std::string_view, 20> kTransientPhrases = {
    "timed out",          "timeout",
    "connection reset",   "connection refused",
    "connection closed",  "connection aborted",
    "connection error",   "broken pipe",
    "reset by peer",      "error sending request",
    "incomplete message", "unexpected eof",
    "dns error",          "unreachable",
    "tls handshake",      "request error",
    "body error",         "decoding response",
    "channel closed",     "stream closed",
};

}  // namespace

bool is_transient_error(std::string_view text) {
  const std::string lower = nyx::text::to_lowercase(text);
  for (std::string_view phrase : kTransientPhrases) {
    if (lower.find(phrase) != std::string::npos) return true;
  }
  return false;
}

// nyx::Error's what() already holds its whole chain of messages.
bool is_transient_error(const std::exception& error) {
  return is_transient_error(std::string_view(error.what()));
}

bool is_transient_error(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return is_transient_error(e);
  } catch (...) {
    // A thrown object not derived from std::exception offers no message to search, so it counts as
    // not transient.
    return false;
  }
}

}  // namespace nyx::retry

#pragma once

#include <cstdint>
#include <string_view>

#include "base/json/value.hpp"

namespace nyx::verification {

// The outcome of a check, a report or a summary. The order is fixed; the
// summary takes NeedsReview and Skipped together as pending.
enum class VerificationStatus : std::uint8_t {
  Passed,
  Failed,
  NeedsReview,
  Skipped,
};

// NeedsReview and Skipped: the check has not yet shown its subject sound.
inline bool is_pending(VerificationStatus s) {
  return s == VerificationStatus::NeedsReview || s == VerificationStatus::Skipped;
}

// "passed", "failed", "needs_review", "skipped".
std::string_view json_name(VerificationStatus status);

// Reads a status from its string, or from the one-member object form
// {"passed": null}. Any other text fails with "unknown variant `x`, expected
// one of `passed`, `failed`, `needs_review`, `skipped`".
VerificationStatus status_from_json(const json::Value& value);

}  // namespace nyx::verification

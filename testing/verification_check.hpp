/*
 * Builds a check for tests that care only about status, required flag and residual risk.
 */
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "core/verification/check.hpp"

namespace nyx::testing {

// A check with placeholder id, kind and description.
inline verification::VerificationCheck make_check(verification::VerificationStatus status,
                                                  bool required = false,
                                                  std::optional<std::string> risk = std::nullopt) {
  verification::VerificationCheck c;
  // The id is the same for each check, so a test that tells checks apart by id must set its own.
  c.id = "c";
  c.kind = "test";
  c.description = "d";
  c.status = status;
  c.required = required;
  c.residual_risk = std::move(risk);
  return c;
}

}  // namespace nyx::testing

#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"
#include "core/verification/status.hpp"

namespace nyx::verification {

// One check made for a subject (a test run, a type check, a lint pass, a
// review point) with its outcome.
struct VerificationCheck {
  std::string id;           // e.g. "node:test"; not unique within a report
  std::string kind;         // "test", "type_check", "lint", "format", ...
  std::string description;  // one line for people
  VerificationStatus status = VerificationStatus::NeedsReview;
  bool required = false;
  std::vector<std::string> suggested_tools;  // tools that can perform the check
  std::vector<std::string> evidence_uris;    // e.g. artifact URIs of captured output
  std::optional<std::string> residual_risk;  // what the check leaves open

  // Replaces the whole evidence list (earlier evidence is dropped, not merged).
  VerificationCheck with_evidence_uris(std::vector<std::string> uris) &&;
  VerificationCheck with_evidence_uris(std::vector<std::string> uris) const&;

  // Declared order; the two lists are left out when empty, the residual risk
  // when absent.
  void to_json(json::Writer& w) const;
  json::Value to_value() const;
  // "id", "kind", "description" and "status" are required; "required"
  // defaults to false, the lists to empty; a null residual risk is absent.
  static VerificationCheck from_json(const json::Value& v);

  friend bool operator==(const VerificationCheck&, const VerificationCheck&) = default;
};

}  // namespace nyx::verification

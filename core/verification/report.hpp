#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"
#include "core/verification/check.hpp"
#include "core/verification/status.hpp"

namespace nyx::verification {

inline constexpr std::string_view kVerificationReportSchema = "nyx.verification_report.v1";

// The checks made for one subject, with one overall status. The status is
// stored: set once by create() and kept as written when read, even when it
// disagrees with the checks.
struct VerificationReport {
  std::string schema;
  std::string subject;  // free text chosen by the producer
  VerificationStatus status = VerificationStatus::Skipped;
  std::vector<VerificationCheck> checks;    // in the order they were made
  std::vector<std::string> residual_risks;  // open for the subject as a whole

  // The report of `checks` with the current schema, no residual risks and the
  // derived status.
  static VerificationReport create(std::string subject, std::vector<VerificationCheck> checks);

  // First rule that holds: a failed check -> Failed; a required check that
  // needs review or was skipped -> NeedsReview; any report-level residual
  // risk -> NeedsReview; no checks -> Skipped; else Passed.
  VerificationStatus derive_status() const;

  // Declared order; "residual_risks" left out when empty.
  void to_json(json::Writer& w) const;
  json::Value to_value() const;
  // Every field but "residual_risks" is required; "schema" may hold any text.
  static VerificationReport from_json(const json::Value& v);

  friend bool operator==(const VerificationReport&, const VerificationReport&) = default;
};

// Appends every string found under an "artifact_uri" member at any depth of
// `value` (a tool result's metadata): arrays element by element, objects
// member by member. Nothing is sorted or de-duplicated here.
void collect_artifact_uris(const json::Value& value, std::vector<std::string>& out);

}  // namespace nyx::verification

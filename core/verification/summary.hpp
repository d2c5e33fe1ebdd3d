#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"
#include "core/verification/report.hpp"
#include "core/verification/status.hpp"

namespace nyx::verification {

// Any number of reports condensed into one status, five counts and the
// subjects that failed or still need review.
struct VerificationSummary {
  VerificationStatus status = VerificationStatus::Skipped;
  std::uint64_t report_count = 0;
  std::uint64_t required_check_count = 0;
  std::uint64_t pending_required_check_count = 0;  // required and NeedsReview or Skipped
  std::uint64_t failed_check_count = 0;            // failed, required or not
  std::uint64_t residual_risk_count = 0;           // report-level risks plus checks carrying one
  std::vector<std::string> pending_subjects;       // ascending bytes, no duplicates (when summarised)
  std::vector<std::string> failed_subjects;        // ascending bytes, no duplicates (when summarised)

  // Report statuses are trusted as stored: a report read as failed fails the
  // summary without any failed check. No reports give Skipped.
  static VerificationSummary from_reports(std::span<const VerificationReport> reports);

  // Declared order; the subject lists left out when empty.
  void to_json(json::Writer& w) const;
  // Should building the value fail, a "failed" object with the counts and the
  // failed subject "failed to serialize verification summary" stands in.
  json::Value to_value() const;
  // The status and the five counts are required, the lists default to empty.
  // An array of the eight values in declared order is read too.
  static VerificationSummary from_json(const json::Value& v);

  friend bool operator==(const VerificationSummary&, const VerificationSummary&) = default;
};

// The subjects as the one-line summary names them: the first five joined by
// ", ", with "..." after them when there are more; "" for none.
std::string subject_list(std::span<const std::string> subjects);

}  // namespace nyx::verification

/*
 * Condenses verification reports into a summary and moves that summary to and from JSON. One pass
 * over the reports gathers counts and subjects, the lists are then sorted and stripped of repeats,
 * and the overall status is derived last because it depends on the totals. The streaming writer
 * and the value builder give the same fields, and reading takes the stored numbers as they are
 * without deriving them again.
 */
#include "core/verification/summary.hpp"

#include <algorithm>
#include <exception>
#include <string_view>

#include "base/json/record_reader.hpp"

namespace nyx::verification {
namespace {

// The order is also that of the array form, so in ["passed",1,2,0,0,0,[],["x"]] the 2 is
// required_check_count.
constexpr std::string_view kSummaryFields[] = {"status",
                                               "report_count",
                                               "required_check_count",
                                               "pending_required_check_count",
                                               "failed_check_count",
                                               "residual_risk_count",
                                               "pending_subjects",
                                               "failed_subjects"};

// std::unique drops only neighbouring equals, so the sort must come first: b, a, b becomes a, b, b
// and then a, b.
void sort_unique(std::vector<std::string>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

void put_counts(json::Value& v, const VerificationSummary& s) {
  v["report_count"] = s.report_count;
  v["required_check_count"] = s.required_check_count;
  v["pending_required_check_count"] = s.pending_required_check_count;
  v["failed_check_count"] = s.failed_check_count;
  v["residual_risk_count"] = s.residual_risk_count;
}

}  // namespace

VerificationSummary VerificationSummary::from_reports(std::span<const VerificationReport> reports) {
  VerificationSummary s;
  s.report_count = reports.size();
  bool any_report_failed = false;
  bool any_report_needs_review = false;
  for (const auto& report : reports) {
    // One report can add its subject several times, here and again for its checks; the repeats go
    // when the lists are sorted.
    if (report.status == VerificationStatus::Failed) {
      any_report_failed = true;
      s.failed_subjects.push_back(report.subject);
    } else if (report.status == VerificationStatus::NeedsReview) {
      any_report_needs_review = true;
      s.pending_subjects.push_back(report.subject);
    }
    // Report-level risks raise the count without listing the subject, which gets in through the
    // report's status or one of its checks.
    s.residual_risk_count += report.residual_risks.size();
    for (const auto& check : report.checks) {
      if (check.required) {
        ++s.required_check_count;
        if (is_pending(check.status)) {
          ++s.pending_required_check_count;
          s.pending_subjects.push_back(report.subject);
        }
      }
      // Tested apart from required, so a failed optional check also fails the summary, and a
      // failed check that carries a risk puts its subject in both lists.
      if (check.status == VerificationStatus::Failed) {
        ++s.failed_check_count;
        s.failed_subjects.push_back(report.subject);
      }
      if (check.residual_risk) {
        ++s.residual_risk_count;
        s.pending_subjects.push_back(report.subject);
      }
    }
  }
  sort_unique(s.pending_subjects);
  sort_unique(s.failed_subjects);

  // Failure outranks pending work. The test for no reports can come third because an empty span
  // leaves the counts at zero and both flags false. A lone Skipped report without checks or risks
  // sets nothing either, but ends as Passed.
  if (s.failed_check_count != 0 || any_report_failed) {
    s.status = VerificationStatus::Failed;
  } else if (s.pending_required_check_count != 0 || s.residual_risk_count != 0 || any_report_needs_review) {
    s.status = VerificationStatus::NeedsReview;
  } else if (reports.empty()) {
    s.status = VerificationStatus::Skipped;
  } else {
    s.status = VerificationStatus::Passed;
  }
  return s;
}

void VerificationSummary::to_json(json::Writer& w) const {
  w.begin_object()
      .field("status", json_name(status))
      .field("report_count", report_count)
      .field("required_check_count", required_check_count)
      .field("pending_required_check_count", pending_required_check_count)
      .field("failed_check_count", failed_check_count)
      .field("residual_risk_count", residual_risk_count);
  if (!pending_subjects.empty()) w.field("pending_subjects", pending_subjects);
  if (!failed_subjects.empty()) w.field("failed_subjects", failed_subjects);
  w.end_object();
}

json::Value VerificationSummary::to_value() const {
  try {
    json::Value v = json::Value::object();
    v["status"] = json_name(status);
    put_counts(v, *this);
    if (!pending_subjects.empty()) v["pending_subjects"] = pending_subjects;
    if (!failed_subjects.empty()) v["failed_subjects"] = failed_subjects;
    return v;
  } catch (const std::exception&) {
    // Starts from a fresh object, so nothing half built is returned; the counts are still the
    // summary's own, while the status reads failed whatever it was.
    json::Value v = json::Value::object();
    v["status"] = json_name(VerificationStatus::Failed);
    put_counts(v, *this);
    v["failed_subjects"] = json::Value::array({"failed to serialize verification summary"});
    return v;
  }
}

VerificationSummary VerificationSummary::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct VerificationSummary", kSummaryFields, json::Form::object_or_sequence);
  VerificationSummary s;
  s.status = status_from_json(r.required<json::Value>("status"));
  s.report_count = r.required<std::uint64_t>("report_count");
  s.required_check_count = r.required<std::uint64_t>("required_check_count");
  s.pending_required_check_count = r.required<std::uint64_t>("pending_required_check_count");
  s.failed_check_count = r.required<std::uint64_t>("failed_check_count");
  s.residual_risk_count = r.required<std::uint64_t>("residual_risk_count");
  s.pending_subjects = r.defaulted<std::vector<std::string>>("pending_subjects", {});
  s.failed_subjects = r.defaulted<std::vector<std::string>>("failed_subjects", {});
  return s;
}

std::string subject_list(std::span<const std::string> subjects) {
  constexpr std::size_t kShown = 5;
  std::string out;
  const std::size_t n = std::min(subjects.size(), kShown);
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ", ";
    out += subjects[i];
  }
  // Six subjects give five names and then ", ..."; exactly five end without it.
  if (subjects.size() > kShown) out += ", ...";
  return out;
}

}  // namespace nyx::verification

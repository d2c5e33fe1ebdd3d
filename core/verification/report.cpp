/*
 * Derives the overall status of a report from its checks, converts reports to and from JSON, and
 * gathers artifact URIs from arbitrary JSON. Both writers drop an empty "residual_risks" and
 * from_json() reads its absence as an empty list, so a report survives the round trip.
 */
#include "core/verification/report.hpp"

#include <algorithm>

#include "base/json/record_reader.hpp"

namespace nyx::verification {
namespace {

// The names from_json() reads; a member added there belongs here too.
constexpr std::string_view kReportFields[] = {"schema", "subject", "status", "checks", "residual_risks"};

}  // namespace

VerificationReport VerificationReport::create(std::string subject, std::vector<VerificationCheck> checks) {
  VerificationReport r;
  r.schema = std::string(kVerificationReportSchema);
  r.subject = std::move(subject);
  r.checks = std::move(checks);
  // Must follow the move of the checks, or the still empty list would give Skipped. Risks added
  // later do not change this stored value.
  r.status = r.derive_status();
  return r;
}

VerificationStatus VerificationReport::derive_status() const {
  auto any = [this](auto pred) { return std::any_of(checks.begin(), checks.end(), pred); };
  if (any([](const VerificationCheck& c) { return c.status == VerificationStatus::Failed; })) {
    return VerificationStatus::Failed;
  }
  // Optional checks are passed over here: a lone optional skipped check ends as Passed.
  if (any([](const VerificationCheck& c) { return c.required && is_pending(c.status); })) {
    return VerificationStatus::NeedsReview;
  }
  // Has to come before the test for no checks: an empty report with one risk needs review and is
  // not Skipped.
  if (!residual_risks.empty()) return VerificationStatus::NeedsReview;
  if (checks.empty()) return VerificationStatus::Skipped;
  return VerificationStatus::Passed;
}

void VerificationReport::to_json(json::Writer& w) const {
  w.begin_object()
      .field("schema", schema)
      .field("subject", subject)
      .field("status", json_name(status))
      .field("checks", checks);
  if (!residual_risks.empty()) w.field("residual_risks", residual_risks);
  w.end_object();
}

json::Value VerificationReport::to_value() const {
  json::Value v = json::Value::object();
  v["schema"] = schema;
  v["subject"] = subject;
  v["status"] = json_name(status);
  json::Value list = json::Value::array();
  for (const auto& c : checks) list.push_back(c.to_value());
  v["checks"] = std::move(list);
  if (!residual_risks.empty()) v["residual_risks"] = residual_risks;
  return v;
}

VerificationReport VerificationReport::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct VerificationReport", kReportFields);
  VerificationReport report;
  report.schema = r.required<std::string>("schema");
  report.subject = r.required<std::string>("subject");
  report.status = status_from_json(r.required<json::Value>("status"));
  report.checks = r.required<std::vector<VerificationCheck>>("checks");
  report.residual_risks = r.defaulted<std::vector<std::string>>("residual_risks", {});
  return report;
}

void collect_artifact_uris(const json::Value& value, std::vector<std::string>& out) {
  if (value.is_array()) {
    for (const auto& item : value) collect_artifact_uris(item, out);
  } else if (value.is_object()) {
    const auto& members = value.get_ref<const json::Value::object_t&>();
    if (auto it = members.find("artifact_uri"); it != members.end() && it->second.is_string()) {
      out.push_back(it->second.get<std::string>());
    }
    // The "artifact_uri" member is visited again, but a string adds nothing. If it holds an object
    // instead, URIs inside that are still found.
    for (const auto& [key, member] : members) collect_artifact_uris(member, out);
  }
}

}  // namespace nyx::verification

#pragma once

#include <memory>
#include <span>
#include <vector>

#include "core/verification/report.hpp"
#include "core/verification/report_list.hpp"
#include "core/verification/summary.hpp"

namespace nyx::agent_api {

// The session's verification operations over its shared report list.
class VerificationRuntime {
 public:
  explicit VerificationRuntime(std::shared_ptr<VerificationReportList> report_list)
      : report_list_(std::move(report_list)) {}

  // Appends at the end of the session's list; emits nothing and saves
  // nothing. Never fails.
  void record(std::span<const verification::VerificationReport> reports) const;
  void record(const verification::VerificationReport& report) const { record({&report, 1}); }

  // A copy of the list in recording order.
  std::vector<verification::VerificationReport> reports() const;
  // The summary of a copy of the list, computed after the lock is released.
  verification::VerificationSummary summary() const;

  const std::shared_ptr<VerificationReportList>& report_list() const { return report_list_; }

 private:
  std::shared_ptr<VerificationReportList> report_list_;
};

}  // namespace nyx::agent_api

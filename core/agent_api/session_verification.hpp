#pragma once

#include <memory>
#include <shared_mutex>
#include <span>
#include <vector>

#include "core/verification/report.hpp"
#include "core/verification/summary.hpp"

namespace nyx::agent_api {

// The verification reports recorded with one session, in recording order.
// The session, its persistence context and every VerificationRuntime made for
// it share one list; it only grows.
//
// A blocking lock, held only to append or to copy: never across a suspension
// point, and no other lock is taken under it. Appends cannot leave the list
// half-updated (the reports are copied before the lock is taken and moved in
// under it), so a failed holder leaves nothing to recover from.
class VerificationReportList {
 public:
  VerificationReportList() = default;
  // The reports restored from a stored session.
  explicit VerificationReportList(std::vector<verification::VerificationReport> reports)
      : reports_(std::move(reports)) {}
  VerificationReportList(const VerificationReportList&) = delete;
  VerificationReportList& operator=(const VerificationReportList&) = delete;

  // Appends the reports whole and in order; concurrent calls land one after
  // another.
  void append(std::span<const verification::VerificationReport> reports);
  std::vector<verification::VerificationReport> copy() const;
  void replace(std::vector<verification::VerificationReport> reports);

 private:
  mutable std::shared_mutex mu_;
  std::vector<verification::VerificationReport> reports_;
};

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

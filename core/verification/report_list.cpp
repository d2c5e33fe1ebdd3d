/*
 * Guards the list with a reader-writer lock: copies may run side by side, while append() and
 * replace() each hold it alone. A copy is a snapshot that later changes do not reach.
 */
#include "core/verification/report_list.hpp"

#include <iterator>
#include <mutex>

namespace nyx::agent_api {

using verification::VerificationReport;

void VerificationReportList::append(std::span<const VerificationReport> reports) {
  if (reports.empty()) return;
  std::vector<VerificationReport> copies(reports.begin(), reports.end());
  std::unique_lock lock(mu_);
  reports_.insert(reports_.end(), std::make_move_iterator(copies.begin()),
                  std::make_move_iterator(copies.end()));
}

std::vector<VerificationReport> VerificationReportList::copy() const {
  std::shared_lock lock(mu_);
  return reports_;
}

void VerificationReportList::replace(std::vector<VerificationReport> reports) {
  std::unique_lock lock(mu_);
  reports_ = std::move(reports);
}

}  // namespace nyx::agent_api

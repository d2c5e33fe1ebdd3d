#pragma once

#include <shared_mutex>
#include <span>
#include <vector>

#include "core/verification/report.hpp"

// Shared by the session and its persistence, which may not include the
// session API; so the list lives with the reports it holds.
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

}  // namespace nyx::agent_api

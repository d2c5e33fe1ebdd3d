/*
 * Checks that runtimes built on one list act as views of it: what one records, the other reads, in
 * recording order and after whatever the list already held. It also pins the summary status of an
 * empty list against one with skipped reports, and runs appends and summaries from several threads
 * to show that a batch stays together.
 */
#include "core/agent_api/session_verification.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace nyx::agent_api {
namespace {

using verification::VerificationReport;

VerificationReport report(std::string subject) { return VerificationReport::create(std::move(subject), {}); }

std::vector<std::string> subjects(const std::vector<VerificationReport>& reports) {
  std::vector<std::string> out;
  for (const auto& r : reports) out.push_back(r.subject);
  return out;
}

TEST(VerificationRuntime, RecordsInOrderOnTheSharedList) {
  auto list = std::make_shared<VerificationReportList>(std::vector<VerificationReport>{report("restored")});
  const VerificationRuntime first(list);
  const VerificationRuntime second(list);

  // An empty batch must be accepted and leave the list as it was, with neither an error nor a
  // blank entry.
  first.record(std::vector<VerificationReport>{});
  EXPECT_EQ(subjects(second.reports()), std::vector<std::string>{"restored"});

  first.record(report("one"));
  second.record(std::vector<VerificationReport>{report("two"), report("three")});
  EXPECT_EQ(subjects(first.reports()), (std::vector<std::string>{"restored", "one", "two", "three"}));
  // The summary comes from the runtime that recorded only two of the reports; the count of 4
  // includes the restored one and the other runtime's.
  EXPECT_EQ(second.summary().report_count, 4u);
  // Skipped reports with nothing pending leave the summary passed.
  EXPECT_EQ(second.summary().status, verification::VerificationStatus::Passed);
}

TEST(VerificationRuntime, EmptyListSummaryIsSkipped) {
  const VerificationRuntime runtime(std::make_shared<VerificationReportList>());
  EXPECT_TRUE(runtime.reports().empty());
  EXPECT_EQ(runtime.summary().status, verification::VerificationStatus::Skipped);
}

TEST(VerificationRuntime, ConcurrentRecordsLandWhole) {
  auto list = std::make_shared<VerificationReportList>();
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([list, t] {
      const VerificationRuntime runtime(list);
      const std::string name = std::to_string(t);
      for (int i = 0; i < kRounds; ++i) {
        // The pair goes in through a single call, which is what the adjacency check below relies
        // on; two separate calls could be split by another thread.
        runtime.record(std::vector<VerificationReport>{report(name + ":a"), report(name + ":b")});
        (void)runtime.summary();
      }
    });
  }
  for (auto& th : threads) th.join();
  const auto all = list->copy();
  // 4 threads times 200 rounds times 2 reports gives 1600. The assertion stops the test on a
  // mismatch, since the loop below reads two entries at a time.
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kThreads * kRounds * 2));
  // Each call's pair is adjacent: appends never interleave.
  for (std::size_t i = 0; i < all.size(); i += 2) {
    const std::string& a = all[i].subject;
    EXPECT_EQ(a.back(), 'a');
    EXPECT_EQ(all[i + 1].subject, a.substr(0, a.size() - 1) + "b");
  }
}

}  // namespace
}  // namespace nyx::agent_api

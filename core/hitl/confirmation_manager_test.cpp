/*
 * Drives the confirmation manager, the auto-approving provider and the policy's JSON form through
 * their edge cases. Time comes from a manual clock, so ages are exact and no test sleeps; block_on
 * finishes one coroutine before the next step starts, so the steps run in written order. The
 * manager tests check two outputs: the answer in the receiver and the session events turned into
 * strings. Reading the events drains them, so a later read shows only what has come since.
 */
#include "core/hitl/confirmation_manager.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "async/runtime.hpp"
#include "base/json/error.hpp"
#include "base/json/parser.hpp"
#include "base/json/writer.hpp"
#include "core/hitl/auto_approve_confirmation.hpp"

namespace nyx::hitl {
namespace {

using namespace std::chrono_literals;
using permissions::ConfirmationPolicy;
using permissions::ConfirmationResponse;
using permissions::TimeoutAction;
using Answer = async::oneshot::Receiver<ConfirmationResponse>;

// googletest builds a new fixture for each test, so each one starts with an empty table, a clock
// of its own and no events.
class ConfirmationManagerTest : public ::testing::Test {
 protected:
  explicit ConfirmationManagerTest(ConfirmationPolicy policy = ConfirmationPolicy::enabled_policy())
      : events_(async::broadcast::channel<events::AgentEvent>(64)),
        seen_(events_.subscribe()),
        manager_(std::make_shared<ConfirmationManager>(std::move(policy), events_, clock_)) {}

  // The caller must hold on to the returned receiver: once it is destroyed the request counts as
  // abandoned. Some tests do this on purpose by ending an inner block.
  Answer request(std::string id, std::string tool = "bash") {
    return rt_.block_on(manager_->request_confirmation(std::move(id), std::move(tool), {{"command", "ls"}}));
  }

  // The session events so far: "tag id [detail]".
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (;;) {
      auto r = seen_.try_recv();
      auto* e = std::get_if<events::AgentEvent>(&r);
      // Anything but an event, such as an empty queue, ends the drain. Events of kinds not listed
      // below are read and left out.
      if (!e) return out;
      if (auto* k = e->get_if<events::ConfirmationRequired>()) {
        out.push_back(fmt::format("required {} {}", k->tool_id, k->timeout_ms));
      } else if (auto* k = e->get_if<events::ConfirmationReceived>()) {
        out.push_back(fmt::format("received {} {}", k->tool_id, k->approved));
      } else if (auto* k = e->get_if<events::ConfirmationTimeout>()) {
        out.push_back(fmt::format("timeout {} {}", k->tool_id, k->action_taken));
      }
    }
  }

  async::Runtime rt_{{.worker_threads = 1}};
  std::shared_ptr<async::ManualClock> clock_ = std::make_shared<async::ManualClock>();
  // The order of these members matters: seen_ is initialised from events_, and manager_ from both
  // events_ and clock_. Subscribing before the manager exists means that none of its events is
  // missed.
  async::broadcast::Sender<events::AgentEvent> events_;
  async::broadcast::Receiver<events::AgentEvent> seen_;
  std::shared_ptr<ConfirmationManager> manager_;
};

TEST_F(ConfirmationManagerTest, AsksByPolicyAndLane) {
  struct Case {
    ConfirmationPolicy policy;
    std::string tool;
    bool asks;
  };
  // A default policy does not ask at all. With an enabled one the tool's lane decides: exempting
  // Query frees "read" but not "bash", and exempting Execute frees "bash".
  const Case cases[] = {
      {ConfirmationPolicy{}, "bash", false},
      {ConfirmationPolicy::enabled_policy(), "bash", true},
      {ConfirmationPolicy::enabled_policy(), "read", true},
      {ConfirmationPolicy::enabled_policy().with_yolo_lanes({queue::SessionLane::Query}), "read", false},
      {ConfirmationPolicy::enabled_policy().with_yolo_lanes({queue::SessionLane::Query}), "bash", true},
      {ConfirmationPolicy::enabled_policy().with_yolo_lanes({queue::SessionLane::Execute}), "bash", false},
  };
  for (const auto& c : cases) {
    // Replaces the whole policy, so no lanes carry over from the previous case.
    rt_.block_on(manager_->set_policy(c.policy));
    EXPECT_EQ(rt_.block_on(manager_->requires_confirmation(c.tool)), c.asks) << c.tool;
  }
}

TEST_F(ConfirmationManagerTest, AnAnswerReachesItsWaiterOnce) {
  Answer a = request("t1");
  // Two requests are open together, to show that answering one leaves the other waiting.
  Answer b = request("t2");
  EXPECT_FALSE(rt_.block_on(manager_->confirm("nobody", true, std::nullopt)));
  EXPECT_TRUE(rt_.block_on(manager_->confirm("t1", true, "fine")));
  // The first confirm removed the entry, so this opposite answer finds nothing and cannot change
  // the approval already delivered.
  EXPECT_FALSE(rt_.block_on(manager_->confirm("t1", false, std::nullopt)));
  EXPECT_TRUE(rt_.block_on(manager_->confirm("t2", false, std::nullopt)));

  auto first = a.try_recv();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->approved);
  EXPECT_EQ(first->reason, "fine");
  auto second = b.try_recv();
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->approved);
  EXPECT_EQ(second->reason, std::nullopt);
  // The confirms that returned false leave no event: four calls, but only two "received" entries.
  EXPECT_EQ(events(), (std::vector<std::string>{"required t1 30000", "required t2 30000", "received t1 true",
                                                "received t2 false"}));
}

TEST_F(ConfirmationManagerTest, ExpiresOnlyPastItsTimeOut) {
  struct Case {
    std::uint64_t timeout_ms;
    TimeoutAction action;
    std::chrono::milliseconds age;
    bool expired;
    std::uint64_t remaining_ms;  // before check_timeouts
  };
  // The ages lie on both sides of the limit. A time-out of 0 follows the same strict comparison:
  // it holds at age 0 and expires after 1 ms.
  const Case cases[] = {
      {100, TimeoutAction::Reject, 99ms, false, 1},
      {100, TimeoutAction::Reject, 100ms, false, 0},  // equal is not past
      {100, TimeoutAction::Reject, 101ms, true, 0},
      {100, TimeoutAction::AutoApprove, 250ms, true, 0},  // never below 0
      {0, TimeoutAction::Reject, 0ms, false, 0},
      {0, TimeoutAction::AutoApprove, 1ms, true, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = fmt::format("c{}", n++);
    ConfirmationPolicy p = ConfirmationPolicy::enabled_policy();
    p.default_timeout_ms = c.timeout_ms;
    p.timeout_action = c.action;
    // Must come before the request, which copies the time-out from the policy in force at that
    // moment.
    rt_.block_on(manager_->set_policy(p));
    Answer answer = request(id);
    clock_->advance(c.age);
    auto pending = rt_.block_on(manager_->pending_confirmations());
    // Exactly one entry, because each case ends with cancel_all; an unexpired request would
    // otherwise still be counted in the next case.
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].remaining_ms, c.remaining_ms) << id;
    EXPECT_EQ(rt_.block_on(manager_->check_timeouts()), c.expired ? 1u : 0u) << id;
    auto got = answer.try_recv();
    // A request that has not expired still has an open, empty channel, so try_recv gives nothing.
    EXPECT_EQ(got.has_value(), c.expired) << id;
    if (got) {
      const bool approve = c.action == TimeoutAction::AutoApprove;
      EXPECT_EQ(got->approved, approve);
      EXPECT_EQ(got->reason, approve ? "Confirmation timed out, action: auto_approved"
                                     : "Confirmation timed out, action: rejected");
      const auto seen = events();
      // The request's own "required" event comes first, so the time-out is the last entry.
      EXPECT_EQ(seen.back(), fmt::format("timeout {} {}", id, approve ? "auto_approved" : "rejected"));
    }
    rt_.block_on(manager_->cancel_all());
    (void)events();
  }
}

TEST_F(ConfirmationManagerTest, ANewPolicyKeepsWaitingTimeOutsAndChangesTheAction) {
  Answer answer = request("t1");
  ConfirmationPolicy shorter = ConfirmationPolicy::enabled_policy();
  shorter.default_timeout_ms = 10;
  shorter.timeout_action = TimeoutAction::AutoApprove;
  rt_.block_on(manager_->set_policy(shorter));
  // At 20 s the request is far past the new 10 ms but still within the 30 s it was given when
  // made.
  clock_->advance(20s);
  EXPECT_EQ(rt_.block_on(manager_->check_timeouts()), 0u);
  // The age is now 30001 ms, one past the stored 30000.
  clock_->advance(10s + 1ms);
  EXPECT_EQ(rt_.block_on(manager_->check_timeouts()), 1u);
  // The action is read at the time of the sweep, so the newer policy's approval applies rather
  // than the earlier one's.
  EXPECT_TRUE(answer.try_recv()->approved);
}

TEST_F(ConfirmationManagerTest, ASecondRequestForAWaitingIdIsRefused) {
  Answer first = request("t1");
  Answer second = request("t1");
  // recv can finish although nobody answers, because the refused request's sender was destroyed.
  // An empty result means closed without an answer.
  EXPECT_EQ(rt_.block_on(second.recv()), std::nullopt);  // closed at once
  EXPECT_TRUE(rt_.block_on(manager_->confirm("t1", true, std::nullopt)));
  EXPECT_TRUE(first.try_recv()->approved);  // the first request stood
  // A refused request is not announced: there is one "required" event for two requests.
  EXPECT_EQ(events(), (std::vector<std::string>{"required t1 30000", "received t1 true"}));
}

TEST_F(ConfirmationManagerTest, AnAbandonedRequestIsGone) {
  { Answer dropped = request("t1"); }
  Answer live = request("t2");
  // The entry for t1 is still in the table at this point; the listing skips it because its
  // receiver is closed.
  EXPECT_TRUE(rt_.block_on(manager_->pending_confirmations()).size() == 1);
  // An approval of a call nobody waits for reports nothing found.
  EXPECT_FALSE(rt_.block_on(manager_->confirm("t1", true, std::nullopt)));
  // The id can be asked for again once its waiter has gone.
  { Answer again = request("t2b"); }
  // The abandoned entry under this id is overwritten, so the confirm below answers this receiver.
  Answer again = request("t2b");
  EXPECT_TRUE(rt_.block_on(manager_->confirm("t2b", false, std::nullopt)));
  EXPECT_FALSE(again.try_recv()->approved);
  clock_->advance(31s);
  { Answer late = request("t3"); }
  // At the sweep t2 is 62 s old and t3 31 s. Both are past their 30 s, but t3 has no waiter, and
  // that is checked before the age, so it is removed without being counted or announced.
  clock_->advance(31s);
  EXPECT_EQ(rt_.block_on(manager_->check_timeouts()), 1u);  // t2 only
  EXPECT_EQ(rt_.block_on(manager_->pending_confirmations()).size(), 0u);
  const auto seen = events();
  // The events are searched for what must be absent, because the rest of the log is not the point
  // here.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "received t1 true"), 0);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "timeout t3 rejected"), 0);
}

TEST_F(ConfirmationManagerTest, WithdrawTakesBackOnlyARequestNobodyWaitsFor) {
  EXPECT_FALSE(rt_.block_on(manager_->withdraw("nobody")));
  Answer live = request("t1");
  // A second call under the same id was refused; its withdrawal must leave
  // the first call's request standing.
  { Answer refused = request("t1"); }
  // The refused request never replaced the entry, so the one found under t1 still has its waiter
  // and stays.
  EXPECT_FALSE(rt_.block_on(manager_->withdraw("t1")));
  { Answer gone = request("t2"); }
  Answer other = request("t3");
  EXPECT_TRUE(rt_.block_on(manager_->withdraw("t2")));
  // The first withdrawal erased the entry, so a repeated one finds nothing.
  EXPECT_FALSE(rt_.block_on(manager_->withdraw("t2")));
  // The withdrawn id is free for a new request, which a late withdrawal of
  // the old one does not touch.
  Answer again = request("t2");
  EXPECT_FALSE(rt_.block_on(manager_->withdraw("t2")));
  auto pending = rt_.block_on(manager_->pending_confirmations());
  std::vector<std::string> ids;
  for (const auto& p : pending) ids.push_back(p.tool_id);
  // The table is an unordered map, so the listing has no fixed order to compare against.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"t1", "t2", "t3"}));
  for (const char* id : {"t1", "t2", "t3"})
    EXPECT_TRUE(rt_.block_on(manager_->confirm(id, true, std::nullopt)));
  EXPECT_TRUE(live.try_recv()->approved);
  EXPECT_TRUE(again.try_recv()->approved);
  // All three original receivers still get their answers, which shows that the withdrawals touched
  // none of them.
  EXPECT_TRUE(other.try_recv()->approved);
  // Withdrawing announces nothing.
  EXPECT_EQ(events(), (std::vector<std::string>{"required t1 30000", "required t2 30000", "required t3 30000",
                                                "required t2 30000", "received t1 true", "received t2 true",
                                                "received t3 true"}));
}

TEST_F(ConfirmationManagerTest, CancelAllRejectsEveryWaiterSilently) {
  // Cancelling an empty table is allowed and counts nobody.
  EXPECT_EQ(rt_.block_on(manager_->cancel_all()), 0u);
  std::vector<Answer> answers;
  for (const char* id : {"a", "b", "c"}) answers.push_back(request(id));
  (void)events();
  EXPECT_EQ(rt_.block_on(manager_->cancel_all()), 3u);
  for (auto& a : answers) {
    auto got = a.try_recv();
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->approved);
    EXPECT_EQ(got->reason, "Confirmation cancelled");
  }
  // The "required" events were drained before cancelling, so any event seen here would have come
  // from cancel_all.
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(rt_.block_on(manager_->pending_confirmations()).empty());
}

TEST(AutoApproveConfirmationTest, ApprovesBeforeAnyoneWaits) {
  async::Runtime rt{{.worker_threads = 1}};
  AutoApproveConfirmation provider;
  EXPECT_FALSE(rt.block_on(provider.requires_confirmation("bash")));
  auto answer = rt.block_on(provider.request_confirmation("t", "bash", json::Value::object()));
  // try_recv does not wait, so this passes only if the answer was in the channel when the request
  // returned.
  auto got = answer.try_recv();
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->approved);
  // Even right after a request with this id there is nothing left to confirm.
  EXPECT_FALSE(rt.block_on(provider.confirm("t", true, std::nullopt)));
  // The reported policy equals a default one, which agrees with not asking for "bash" above.
  EXPECT_EQ(rt.block_on(provider.policy()), ConfirmationPolicy{});
  EXPECT_EQ(rt.block_on(provider.cancel_all()), 0u);
  EXPECT_TRUE(rt.block_on(provider.pending_confirmations()).empty());
}

TEST(ConfirmationPolicyTest, JsonFormNeedsEveryKey) {
  // Query is given twice but must appear once in the JSON text below.
  ConfirmationPolicy p = ConfirmationPolicy::enabled_policy().with_yolo_lanes(
      {queue::SessionLane::Query, queue::SessionLane::Query});
  p.timeout_action = TimeoutAction::AutoApprove;
  const std::string text = json::to_string(p.to_json());
  EXPECT_EQ(
      text,
      R"({"enabled":true,"default_timeout_ms":30000,"timeout_action":"AutoApprove","yolo_lanes":["Query"]})");
  // Reading the text back must give an equal policy, so no field is lost on the way.
  EXPECT_EQ(ConfirmationPolicy::from_json(json::parse(text)), p);
  struct Case {
    std::string text;
    std::string error;
  };
  // When several keys are missing, as in the second text, the error names `enabled`. Variant names
  // are case-sensitive, so "reject" is refused.
  const Case cases[] = {
      {R"({"enabled":true,"default_timeout_ms":1,"timeout_action":"Reject"})", "missing field `yolo_lanes`"},
      {R"({"default_timeout_ms":1})", "missing field `enabled`"},
      {R"({"enabled":true,"default_timeout_ms":1,"timeout_action":"reject","yolo_lanes":[]})",
       "unknown variant `reject`, expected `Reject` or `AutoApprove`"},
  };
  for (const auto& c : cases) {
    try {
      (void)ConfirmationPolicy::from_json(json::parse(c.text));
      // Reached only when the text was accepted. It records a failure without stopping, so the
      // remaining cases still run.
      ADD_FAILURE() << c.text;
    } catch (const json::Error& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

}  // namespace
}  // namespace nyx::hitl

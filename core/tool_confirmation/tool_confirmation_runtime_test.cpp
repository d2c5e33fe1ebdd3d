/*
 * Runs the confirmation flow against a real ConfirmationManager, with a manual clock in place of
 * real time. The tests never advance that clock, so a wait ends only through a time-out of 0, an
 * answer or a closed channel. The fixture holds both ends of the run's event channel to check what
 * was announced and in which order.
 */
#include "core/tool_confirmation/tool_confirmation_runtime.hpp"

#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "core/hitl/confirmation_manager.hpp"

namespace nyx::tool_confirmation {
namespace {

using permissions::TimeoutAction;

class ToolConfirmationRuntimeTest : public ::testing::Test {
 protected:
  async::Awaitable<ConfirmationOutcome> wait(std::string id, std::uint64_t timeout_ms, TimeoutAction action) {
    return resolve_tool_confirmation(manager_, run_tx_, std::move(id), "write", {{"file_path", "a"}},
                                     timeout_ms, action, clock_);
  }
  // Drains what is queued without waiting, so each call returns only the events since the last
  // one. A time-out event also carries its action, as in "confirmation_timeout rejected".
  std::vector<std::string> run_events() {
    std::vector<std::string> out;
    for (;;) {
      auto r = run_rx_.try_recv();
      if (!r.value) return out;
      out.emplace_back(r.value->tag());
      if (const auto* t = r.value->get_if<events::ConfirmationTimeout>()) out.back() += " " + t->action_taken;
    }
  }

  async::Runtime rt_{{.worker_threads = 2}};
  std::shared_ptr<async::ManualClock> clock_ = std::make_shared<async::ManualClock>();
  // The manager gets a broadcast channel of its own; run_events() reads only the run's channel
  // below.
  std::shared_ptr<hitl::ConfirmationManager> manager_ =
      std::make_shared<hitl::ConfirmationManager>(permissions::ConfirmationPolicy::enabled_policy(),
                                                  async::broadcast::channel<events::AgentEvent>(16), clock_);
  // Must be declared before the two members after it, which copy its sender and refer to its
  // receiver.
  std::pair<events::AgentEventSender, async::mpsc::Receiver<events::AgentEvent>> run_ =
      async::mpsc::channel<events::AgentEvent>(16);
  events::AgentEventSender run_tx_ = run_.first;
  async::mpsc::Receiver<events::AgentEvent>& run_rx_ = run_.second;
};

// A time-out of 0 is due at the first wait; the request it leaves behind (its
// age equals its time-out, so it has not expired) answers nobody later.
TEST_F(ToolConfirmationRuntimeTest, ZeroTimeOutFollowsTheActionAndLeavesNothingToApprove) {
  struct Case {
    TimeoutAction action;
    bool approved;
    std::string event;
  };
  const Case cases[] = {{TimeoutAction::Reject, false, "confirmation_timeout rejected"},
                        {TimeoutAction::AutoApprove, true, "confirmation_timeout auto_approved"}};
  for (const auto& c : cases) {
    // Both cases use the id "t0", so a leftover request that still blocked the id would make the
    // second case come out rejected.
    const ConfirmationOutcome out = rt_.block_on(wait("t0", 0, c.action));
    EXPECT_EQ(out.approved, c.approved);
    if (!c.approved) {
      EXPECT_EQ(
          out.rejection,
          "Tool 'write' execution was REJECTED: user confirmation timed out after 0ms. DO NOT retry this "
          "tool call - the user did not approve it. Inform the user that the operation requires their "
          "approval and ask them to try again.");
    }
    EXPECT_EQ(run_events(), (std::vector<std::string>{"confirmation_required", c.event}));
    EXPECT_FALSE(rt_.block_on(manager_->confirm("t0", true, std::nullopt)));
  }
}

TEST_F(ToolConfirmationRuntimeTest, ADuplicateIdIsRefusedWhileTheFirstWaits) {
  // Spawned rather than blocked on, because it can finish only after the confirm() further down.
  auto first = rt_.spawn(wait("dup", 60000, TimeoutAction::Reject));
  ASSERT_TRUE(clock_->wait_for_sleepers(1));  // the first request is placed and timed
  // With the clock standing still, this returns only because its answer channel closes at once.
  const ConfirmationOutcome second = rt_.block_on(wait("dup", 60000, TimeoutAction::Reject));
  EXPECT_FALSE(second.approved);
  EXPECT_EQ(second.rejection, "Tool 'write' confirmation failed: confirmation channel closed");
  // True shows that the refused duplicate did not disturb the first request, which is still
  // pending.
  EXPECT_TRUE(rt_.block_on(manager_->confirm("dup", false, std::nullopt)));
  const ConfirmationOutcome out = rt_.block_on(first.join());
  EXPECT_EQ(
      out.rejection,
      "Tool 'write' execution was REJECTED by the user. Reason: No reason provided. DO NOT retry this tool "
      "call unless the user explicitly asks you to.");
}

}  // namespace
}  // namespace nyx::tool_confirmation

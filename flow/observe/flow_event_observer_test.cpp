/*
 * Checks the order in which the fanout calls its observers and that each gets its own copy.
 * Recorders write to one shared journal and keep the envelopes they were given. Each block_on
 * returns only when a delivery is done, so the assertions afterwards read finished results.
 */
#include "flow/observe/flow_event_observer.hpp"

#include <gtest/gtest.h>

#include "async/runtime.hpp"

namespace nyx::flow {
namespace {

using E = FlowEvent;

// Records what it was given; `pause` makes it suspend inside each call, so a
// fanout that did not await it would call the next observer meanwhile.
class Recorder final : public FlowEventObserver {
 public:
  Recorder(std::string name, std::shared_ptr<std::vector<std::string>> journal, bool pause)
      : name_(std::move(name)), journal_(std::move(journal)), pause_(pause) {}

  std::vector<FlowEventEnvelope> seen;

  async::Awaitable<void> observe(FlowEventEnvelope envelope) override {
    journal_->push_back(name_ + " begins " + std::to_string(envelope.sequence));
    if (pause_) {
      // The job is empty; awaiting it sends the coroutine through the runtime's blocking thread,
      // which opens a gap between "begins" and "ends".
      auto job = async::spawn_blocking([] {});
      co_await std::move(job);
    }
    // Stored before the change below, so `seen` keeps the envelope as it was delivered.
    seen.push_back(envelope);
    // Changing its own copy must not reach the others.
    envelope.run_id = "changed by " + name_;
    journal_->push_back(name_ + " ends");
  }

 private:
  std::string name_;
  std::shared_ptr<std::vector<std::string>> journal_;
  bool pause_;
};

TEST(FanoutFlowEventObserver, DeliversCopiesInListOrderOneAfterAnother) {
  async::Runtime rt(async::Runtime::Options{.worker_threads = 2, .blocking_threads = 1});
  auto journal = std::make_shared<std::vector<std::string>>();
  // The first observer pauses and the second does not. Without the await, "B begins 1" could land
  // before "A ends".
  auto a = std::make_shared<Recorder>("A", journal, true);
  auto b = std::make_shared<Recorder>("B", journal, false);
  FanoutFlowEventObserver fanout({a, b});
  const FlowEventEnvelope first{"r1", 1, "1b4e28ba-2fa1-41d2-883f-0016d3cca427", {}, E::RunStarted{}};
  auto second = first;
  second.sequence = 2;
  rt.block_on(fanout.observe(first));
  rt.block_on(fanout.observe(second));
  EXPECT_EQ(*journal, (std::vector<std::string>{"A begins 1", "A ends", "B begins 1", "B ends", "A begins 2",
                                                "A ends", "B begins 2", "B ends"}));
  // Equality with the untouched `first` and `second` shows that the changed run_id reached neither
  // B nor the caller's envelopes.
  EXPECT_EQ(a->seen, (std::vector<FlowEventEnvelope>{first, second}));
  EXPECT_EQ(b->seen, a->seen);
}

TEST(FanoutFlowEventObserver, AnEmptyFanoutAndTheNoopObserverDoNothing) {
  async::Runtime rt(async::Runtime::Options{.worker_threads = 1, .blocking_threads = 1});
  const FlowEventEnvelope e{"r1", 1, "1b4e28ba-2fa1-41d2-883f-0016d3cca427", {}, E::RunStarted{}};
  // With an empty list the delivery loop has no rounds, so the awaitable simply completes.
  FanoutFlowEventObserver empty({});
  NoopFlowEventObserver noop;
  EXPECT_NO_THROW(rt.block_on(empty.observe(e)));
  EXPECT_NO_THROW(rt.block_on(noop.observe(e)));
}

}  // namespace
}  // namespace nyx::flow

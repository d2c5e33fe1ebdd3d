#pragma once

#include <memory>
#include <vector>

#include "async/task.hpp"
#include "flow/model/flow_event.hpp"

namespace nyx::flow {

// Told about each event the engine has recorded. It cannot report a failure
// to its caller and deals with its own. Called from any task.
class FlowEventObserver {
 public:
  virtual ~FlowEventObserver() = default;
  // The observer owns its copy of the envelope.
  virtual async::Awaitable<void> observe(FlowEventEnvelope envelope) = 0;
};

// The observer used when nothing else is configured: discards every event.
class NoopFlowEventObserver final : public FlowEventObserver {
 public:
  async::Awaitable<void> observe(FlowEventEnvelope envelope) override;
};

// Lets several observers share the engine's one place: each gets its own copy
// of every envelope, strictly one after another in list order, each call
// awaited before the next starts.
class FanoutFlowEventObserver final : public FlowEventObserver {
 public:
  explicit FanoutFlowEventObserver(std::vector<std::shared_ptr<FlowEventObserver>> observers);
  async::Awaitable<void> observe(FlowEventEnvelope envelope) override;

 private:
  std::shared_ptr<const std::vector<std::shared_ptr<FlowEventObserver>>> observers_;
};

}  // namespace nyx::flow

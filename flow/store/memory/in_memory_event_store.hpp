#pragma once

#include <memory>

#include "flow/store/event_store.hpp"

namespace nyx::flow {

// Histories kept for the life of the process. Accepts any run id and any
// event: keeping a history well formed is its writer's task.
class InMemoryEventStore final : public FlowEventStore {
 public:
  InMemoryEventStore();

  async::Awaitable<FlowEventEnvelope> append(std::string run_id, FlowEvent event) override;
  async::Awaitable<FlowEventEnvelope> append_if_sequence(std::string run_id, std::uint64_t expected_sequence,
                                                         FlowEvent event) override;
  async::Awaitable<std::vector<FlowEventEnvelope>> list(std::string run_id) override;
  async::Awaitable<std::vector<std::string>> list_run_ids() override;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace nyx::flow

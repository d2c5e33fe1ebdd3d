/*
 * Keeps each run's events as a vector in a map inside a shared State, guarded by one mutex. The
 * public methods forward to static coroutines of State and pass them a shared_ptr to it. An append
 * reads the run's last sequence number, has the new event stamped from it and stores the result,
 * all under one lock, so two writers cannot start from the same number.
 */
#include "flow/store/memory/in_memory_event_store.hpp"

#include <algorithm>
#include <unordered_map>

#include "async/mutex.hpp"
#include "flow/error/flow_error.hpp"

namespace nyx::flow {

struct InMemoryEventStore::State {
  async::Mutex mu;
  // No entry without envelopes is ever made.
  std::unordered_map<std::string, std::vector<FlowEventEnvelope>> runs;

  // Call with mu held. An unknown run gives 0, so a writer that expects 0 can start a run through
  // append_if_sequence.
  std::uint64_t last_sequence(const std::string& run_id) const {
    auto it = runs.find(run_id);
    return it == runs.end() || it->second.empty() ? 0 : it->second.back().sequence;
  }

  FlowEventEnvelope push(std::string run_id, FlowEvent event) {
    // Stamped before the map is touched: if this throws, no empty entry is left behind for list to
    // find.
    auto envelope = stamp_envelope(run_id, last_sequence(run_id), std::move(event));
    runs[std::move(run_id)].push_back(envelope);
    return envelope;
  }

  // The operations hold the state, so the store may go while one runs.
  static async::Awaitable<FlowEventEnvelope> append(std::shared_ptr<State> self, std::string run_id,
                                                    FlowEvent event) {
    auto guard = co_await self->mu.lock();
    co_return self->push(std::move(run_id), std::move(event));
  }

  static async::Awaitable<FlowEventEnvelope> append_if_sequence(std::shared_ptr<State> self,
                                                                std::string run_id, std::uint64_t expected,
                                                                FlowEvent event) {
    auto guard = co_await self->mu.lock();
    const auto actual = self->last_sequence(run_id);
    // Compared under the same lock as the push, so no other append can come between. With a last
    // sequence of 3, expecting 3 appends and expecting 2 throws.
    if (actual != expected) throw FlowError::event_conflict(std::move(run_id), expected, actual);
    co_return self->push(std::move(run_id), std::move(event));
  }

  static async::Awaitable<std::vector<FlowEventEnvelope>> list(std::shared_ptr<State> self,
                                                               std::string run_id) {
    auto guard = co_await self->mu.lock();
    auto it = self->runs.find(run_id);
    if (it == self->runs.end()) throw FlowError::run_not_found(std::move(run_id));
    // The caller gets a copy, since the log may grow once the lock is released.
    co_return it->second;
  }

  static async::Awaitable<std::vector<std::string>> list_run_ids(std::shared_ptr<State> self) {
    auto guard = co_await self->mu.lock();
    std::vector<std::string> ids;
    ids.reserve(self->runs.size());
    for (const auto& [id, log] : self->runs) ids.push_back(id);
    // The hash map has no stable order, so the ids are sorted.
    std::sort(ids.begin(), ids.end());
    co_return ids;
  }
};

InMemoryEventStore::InMemoryEventStore() : state_(std::make_shared<State>()) {}

async::Awaitable<FlowEventEnvelope> InMemoryEventStore::append(std::string run_id, FlowEvent event) {
  return State::append(state_, std::move(run_id), std::move(event));
}

async::Awaitable<FlowEventEnvelope> InMemoryEventStore::append_if_sequence(std::string run_id,
                                                                           std::uint64_t expected_sequence,
                                                                           FlowEvent event) {
  return State::append_if_sequence(state_, std::move(run_id), expected_sequence, std::move(event));
}

async::Awaitable<std::vector<FlowEventEnvelope>> InMemoryEventStore::list(std::string run_id) {
  return State::list(state_, std::move(run_id));
}

async::Awaitable<std::vector<std::string>> InMemoryEventStore::list_run_ids() {
  return State::list_run_ids(state_);
}

}  // namespace nyx::flow

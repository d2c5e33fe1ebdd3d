/*
 * Hands envelopes on to a list of observers, or drops them. The observe methods only start one of
 * the coroutines below and return its Awaitable; whatever a delivery needs travels in the
 * coroutine's parameters, not through `this`.
 */
#include "flow/observe/flow_event_observer.hpp"

namespace nyx::flow {
namespace {

using Observers = std::vector<std::shared_ptr<FlowEventObserver>>;

// Holds the list, so the fanout may go while a delivery runs.
async::Awaitable<void> deliver(std::shared_ptr<const Observers> observers, FlowEventEnvelope envelope) {
  for (const auto& observer : *observers) {
    // The copy is moved into the call, so the original stays intact for the next observer.
    FlowEventEnvelope copy = envelope;
    // An exception here would end the loop and skip the observers after this one.
    co_await observer->observe(std::move(copy));
  }
}

async::Awaitable<void> discard(FlowEventEnvelope) { co_return; }

}  // namespace

async::Awaitable<void> NoopFlowEventObserver::observe(FlowEventEnvelope envelope) {
  return discard(std::move(envelope));
}

FanoutFlowEventObserver::FanoutFlowEventObserver(Observers observers)
    : observers_(std::make_shared<const Observers>(std::move(observers))) {}

async::Awaitable<void> FanoutFlowEventObserver::observe(FlowEventEnvelope envelope) {
  return deliver(observers_, std::move(envelope));
}

}  // namespace nyx::flow

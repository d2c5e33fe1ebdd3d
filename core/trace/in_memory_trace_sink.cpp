#include "core/trace/in_memory_trace_sink.hpp"

#include <mutex>

namespace nyx::trace {

InMemoryTraceSink::InMemoryTraceSink() : InMemoryTraceSink(std::nullopt) {}

InMemoryTraceSink::InMemoryTraceSink(std::optional<std::size_t> max)
    : max_events_(max), list_(std::make_shared<List>()) {}

// A deque needs no room reserved up front: it grows in blocks and gives
// memory back from the front as the oldest events go.
InMemoryTraceSink InMemoryTraceSink::with_max_events(std::size_t max) { return InMemoryTraceSink(max); }

void InMemoryTraceSink::record(TraceEvent event) {
  std::unique_lock lock(list_->mu);
  auto& events = list_->events;
  events.push_back(std::move(event));
  if (max_events_ && events.size() > *max_events_) {
    events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(events.size() - *max_events_));
  }
}

std::vector<TraceEvent> InMemoryTraceSink::events() const {
  std::shared_lock lock(list_->mu);
  return {list_->events.begin(), list_->events.end()};
}

void InMemoryTraceSink::replace_events(std::vector<TraceEvent> events) const {
  std::deque<TraceEvent> fresh(std::make_move_iterator(events.begin()),
                               std::make_move_iterator(events.end()));
  std::unique_lock lock(list_->mu);
  list_->events.swap(fresh);
}

}  // namespace nyx::trace

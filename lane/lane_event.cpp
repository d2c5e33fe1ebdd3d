#include "lane/lane_event.hpp"

#include "base/time/clock.hpp"

namespace nyx::lane {

LaneEvent LaneEvent::make(std::string key, Payload payload) {
  return LaneEvent{std::move(key), std::move(payload), time::now()};
}

EventEmitter::EventEmitter(std::size_t capacity) : tx_(async::broadcast::channel<LaneEvent>(capacity)) {}

}  // namespace nyx::lane

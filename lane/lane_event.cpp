/*
 * Builds lane events stamped with the time they are made, and opens the channel an emitter sends
 * on.
 */
#include "lane/lane_event.hpp"

#include "base/time/clock.hpp"

namespace nyx::lane {

LaneEvent LaneEvent::make(std::string key, Payload payload) {
  return LaneEvent{std::move(key), std::move(payload), time::now()};
}

LaneEvent LaneEvent::with_fields(std::string key,
                                 std::initializer_list<std::pair<const char*, json::Value>> members) {
  // Starts as an object, so an empty member list still gives a map payload.
  json::Value map = json::Value::object();
  for (const auto& [name, value] : members) map[name] = value;
  return with_map(std::move(key), std::move(map));
}

EventEmitter::EventEmitter(std::size_t capacity) : tx_(async::broadcast::channel<LaneEvent>(capacity)) {}

}  // namespace nyx::lane

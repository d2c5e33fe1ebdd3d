#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <utility>
#include <variant>

#include "async/broadcast.hpp"
#include "base/json/value.hpp"
#include "base/time/timestamp.hpp"

namespace nyx::lane {

// What a queue reports about itself: a key such as "queue.command.started",
// its data, and when the event was made.
struct LaneEvent {
  struct Empty {
    friend bool operator==(const Empty&, const Empty&) = default;
  };
  // Empty, a text, or a map (a JSON object, keys sorted).
  using Payload = std::variant<Empty, std::string, json::Value>;

  std::string key;
  Payload payload;
  time::Timestamp timestamp;

  static LaneEvent make(std::string key, Payload payload);
  static LaneEvent with_map(std::string key, json::Value map) { return make(std::move(key), std::move(map)); }
  // A map made of the given members, e.g. with_fields("queue.command.started", {{"lane_id", id}}).
  static LaneEvent with_fields(std::string key,
                               std::initializer_list<std::pair<const char*, json::Value>> members);
  static LaneEvent empty(std::string key) { return make(std::move(key), Empty{}); }

  // The map payload, or nullptr.
  const json::Value* map() const { return std::get_if<json::Value>(&payload); }
};

// The sending side of a bounded broadcast of lane events; copies share it.
// Sending never waits and never fails: with nobody subscribed the event is
// dropped, and a subscriber more than `capacity` behind loses the oldest.
class EventEmitter {
 public:
  // `capacity` at least 1 (std::invalid_argument otherwise).
  explicit EventEmitter(std::size_t capacity);

  void emit(LaneEvent event) const { tx_.send(std::move(event)); }
  // Someone would receive an event sent now: an event per command is not
  // built only to be dropped.
  bool heard() const { return tx_.receiver_count() != 0; }
  async::broadcast::Receiver<LaneEvent> subscribe() const { return tx_.subscribe(); }

 private:
  async::broadcast::Sender<LaneEvent> tx_;
};

}  // namespace nyx::lane

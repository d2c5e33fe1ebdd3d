#pragma once

#include <optional>
#include <string>

namespace nyx::testing {

// One server-sent event as it goes on the wire. Empty fields are left out;
// `data` with newlines becomes several "data:" lines.
struct SseEvent {
  std::string event;
  std::string data;
  std::string id;
  std::optional<int> retry;

  // "event: x\ndata: ...\n\n".
  std::string wire() const;
};

}  // namespace nyx::testing

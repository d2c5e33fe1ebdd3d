/*
 * Serialises one event, field lines first and the blank line that ends it last.
 */
#include "testing/sse_event.hpp"

namespace nyx::testing {

std::string SseEvent::wire() const {
  std::string out;
  if (!event.empty()) out += "event: " + event + "\n";
  if (!id.empty()) out += "id: " + id + "\n";
  if (retry) out += "retry: " + std::to_string(*retry) + "\n";
  std::size_t start = 0;
  // Runs at least once, so empty data still gives one "data: " line; "a\nb" gives two.
  for (;;) {
    std::size_t nl = data.find('\n', start);
    out += "data: " + data.substr(start, nl == std::string::npos ? std::string::npos : nl - start) + "\n";
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  out += "\n";
  return out;
}

}  // namespace nyx::testing

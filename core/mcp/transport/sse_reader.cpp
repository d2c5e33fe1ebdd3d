/*
 * Turns a byte stream into event texts and reads fields out of them. The decoder and splitter are
 * members, so an event cut between chunks is completed by a later feed, and one chunk may yield
 * none or several events.
 */
#include "core/mcp/transport/sse_reader.hpp"

namespace nyx::mcp {

std::vector<std::string> SseReader::feed(std::string_view chunk) {
  std::vector<std::string> events;
  splitter_.feed(utf8_.decode_view(chunk));
  while (auto event = splitter_.next_event()) events.emplace_back(*event);
  return events;
}

namespace {

// Calls `on_value` with the value of every `field` line of one event, in
// order (one blank after the colon dropped).
template <class OnValue>
void for_each_field(std::string_view event_text, std::string_view field, OnValue&& on_value) {
  while (true) {
    auto lf = event_text.find('\n');
    std::string_view line = event_text.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The colon must follow the name directly, so "database: x" is not a "data" line.
    if (line.size() > field.size() && line.starts_with(field) && line[field.size()] == ':') {
      std::string_view value = line.substr(field.size() + 1);
      if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      on_value(value);
    }
    // The last line needs no line end: with no '\n' found, substr took all the rest.
    if (lf == std::string_view::npos) break;
    event_text.remove_prefix(lf + 1);
  }
}

}  // namespace

std::string sse_event_data(std::string_view event_text) {
  std::string out;
  bool any = false;
  for_each_field(event_text, "data", [&](std::string_view value) {
    // Two lines "data: a" and "data: b" give "a\nb", with no line end after the last.
    if (any && !out.empty()) out += '\n';
    out.append(value);
    any = true;
  });
  return out;
}

std::string sse_event_name(std::string_view event_text) {
  std::string name = "message";
  for_each_field(event_text, "event", [&](std::string_view value) {
    // The last "event" line wins, and an empty one restores the default.
    name = value.empty() ? std::string("message") : std::string(value);
  });
  return name;
}

}  // namespace nyx::mcp

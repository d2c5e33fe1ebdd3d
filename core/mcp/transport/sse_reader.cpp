#include "core/mcp/transport/sse_reader.hpp"

namespace nyx::mcp {

std::vector<std::string> SseReader::feed(std::string_view chunk) {
  std::vector<std::string> events;
  splitter_.feed(utf8_.decode_view(chunk));
  while (auto event = splitter_.next_event()) events.emplace_back(*event);
  return events;
}

std::string sse_event_data(std::string_view event_text) {
  std::string out;
  bool any = false;
  while (true) {
    auto lf = event_text.find('\n');
    std::string_view line = event_text.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.substr(0, 5) == "data:") {
      std::string_view value = line.substr(5);
      if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      if (any && !out.empty()) out += '\n';
      out.append(value);
      any = true;
    }
    if (lf == std::string_view::npos) break;
    event_text.remove_prefix(lf + 1);
  }
  return out;
}

std::string sse_event_name(std::string_view event_text) {
  std::string name = "message";
  while (!event_text.empty()) {
    auto lf = event_text.find('\n');
    std::string_view line = event_text.substr(0, lf);
    if (line.substr(0, 6) == "event:") {
      std::string_view value = line.substr(6);
      if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      name = value.empty() ? std::string("message") : std::string(value);
    }
    if (lf == std::string_view::npos) break;
    event_text.remove_prefix(lf + 1);
  }
  return name;
}

}  // namespace nyx::mcp

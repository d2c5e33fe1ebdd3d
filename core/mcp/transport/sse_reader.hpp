#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/text/lossy_decode.hpp"
#include "core/llm/sse/event_splitter.hpp"

namespace nyx::mcp {

// Cuts the bytes of an event stream into events. UTF-8 is decoded across
// chunk boundaries, and CR LF, LF and CR all end lines, as event streams
// allow; an event ends at an empty line.
class SseReader {
 public:
  // The text of every event completed by `chunk` (lines joined by "\n").
  std::vector<std::string> feed(std::string_view chunk);

 private:
  text::Utf8LossyDecoder utf8_;
  llm::sse::EventSplitter splitter_;
};

// The data of one event: the values of its "data:" lines (one blank after the
// colon dropped), joined by "\n". Other fields and comments are ignored.
std::string sse_event_data(std::string_view event_text);

// The name of one event: the value of its last "event:" line, "message"
// when it has none.
std::string sse_event_name(std::string_view event_text);

}  // namespace nyx::mcp

#pragma once

// Cuts a server-sent-event text stream into events. Lines may end with CR LF,
// LF or CR alone; an event ends at an empty line, so "\n\n", "\r\n\r\n" and
// "\r\r" (and their mixtures) all end one. Events come out with every line
// ending turned into "\n" and without the blank line that ended them.
//
// Each byte is scanned once, whatever the chunking: the search for the next
// boundary resumes where the last one stopped.
//
// One event is held at most `max_event_bytes` long: a longer one (or that
// much text with no boundary) fails the stream instead of growing memory
// without end.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace nyx::llm::sse {

class EventSplitter {
 public:
  static constexpr std::size_t kDefaultMaxEventBytes = std::size_t{16} << 20;

  explicit EventSplitter(std::size_t max_event_bytes = kDefaultMaxEventBytes)
      : max_event_bytes_(max_event_bytes) {}

  // Appends decoded text. Call next_event() until it gives nothing after each
  // feed: that is where the limit is checked.
  void feed(std::string_view text);

  // The next complete event, or nothing until more text arrives. The view is
  // valid until the next call of feed(). Throws nyx::Error "server-sent event
  // too large: more than {} bytes" when the event being read passes the
  // limit; what was held is dropped.
  std::optional<std::string_view> next_event();

  // What is left after the last complete event (line endings turned into "\n").
  std::string_view remainder() const { return std::string_view(buffer_).substr(consumed_); }

 private:
  void compact();
  [[noreturn]] void refuse_event();

  std::size_t max_event_bytes_;
  std::string buffer_;         // line endings normalised
  std::size_t consumed_ = 0;   // start of the first event not yet given out
  std::size_t scan_from_ = 0;  // where the boundary search resumes
  bool after_cr_ = false;      // the last text ended with a CR: an LF next belongs to it
};

}  // namespace nyx::llm::sse

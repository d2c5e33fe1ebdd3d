#pragma once

// Cuts a server-sent-event text stream into events. Lines may end with CR LF,
// LF or CR alone; an event ends at an empty line, so "\n\n", "\r\n\r\n" and
// "\r\r" (and their mixtures) all end one. Events come out with every line
// ending turned into "\n" and without the blank line that ended them.
//
// Each byte is scanned once, whatever the chunking: the search for the next
// boundary resumes where the last one stopped. Text without CR (the common
// case) is read in place: its complete events are views of it, and only what
// is left after the last of them is copied, to wait for the next text.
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

  explicit EventSplitter(std::size_t max_event_bytes = kDefaultMaxEventBytes);

  // Takes decoded text. Call next_event() until it gives nothing after each
  // feed: that is where the limit is checked, and where what is left of the
  // text is copied. `text` must stay valid until then (or until hold_rest());
  // text of an earlier feed still unread is dropped.
  void feed(std::string_view text);

  // The next complete event, or nothing until more text arrives. The view is
  // valid until the next call of next_event() or feed() (the held text may
  // grow) and while the text fed lives. Throws
  // nyx::Error "server-sent event too large: more than {} bytes" when the
  // event being read passes the limit; what was held is dropped.
  std::optional<std::string_view> next_event();

  // Copies what is unread of the text fed last, for a caller that stops
  // asking for events before that text goes.
  void hold_rest();

  // What is left after the last complete event (line endings turned into
  // "\n"), once next_event() has given nothing or hold_rest() was called.
  std::string_view remainder() const { return std::string_view(buffer_).substr(consumed_); }

 private:
  void compact();
  void check_size(std::size_t event_bytes);
  [[noreturn]] void refuse_event();

  std::size_t max_event_bytes_;
  std::string buffer_;         // held text, line endings normalised
  std::size_t consumed_ = 0;   // start of the first held event not yet given out
  std::size_t scan_from_ = 0;  // where the boundary search in the held text resumes
  std::string_view input_;     // the fed text not yet read nor held (without CR)
  std::string spare_;          // takes the place of buffer_ when a tail is held, see next_event()
  bool after_cr_ = false;      // the last text ended with a CR: an LF next belongs to it
};

}  // namespace nyx::llm::sse

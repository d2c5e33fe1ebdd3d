#pragma once

// What turns one provider's streamed body into StreamEvents. It does no I/O:
// the stream pump feeds it the body's chunks and sends what it gives out.

#include <string_view>
#include <vector>

#include "core/llm/stream_event.hpp"

namespace nyx::llm {

class StreamDecoder {
 public:
  virtual ~StreamDecoder() = default;

  // The next chunk of the body; the events it completes are appended to
  // `out`. True when nothing more is to be read (the answer ended, or the
  // provider reported a failure).
  virtual bool feed(std::string_view bytes, std::vector<StreamEvent>& out) = 0;

  // The body ended (`failed`: with an error). Appends what the end decides.
  virtual void finish(bool failed, std::vector<StreamEvent>& out) = 0;
};

}  // namespace nyx::llm

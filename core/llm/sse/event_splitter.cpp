#include "core/llm/sse/event_splitter.hpp"

#include <fmt/format.h>

#include <cstring>

#include "base/error.hpp"

namespace nyx::llm::sse {

void EventSplitter::compact() {
  if (consumed_ == 0) return;
  buffer_.erase(0, consumed_);
  scan_from_ = scan_from_ > consumed_ ? scan_from_ - consumed_ : 0;
  consumed_ = 0;
}

void EventSplitter::feed(std::string_view text) {
  if (text.empty()) return;
  compact();
  if (after_cr_ && text.front() == '\n') text.remove_prefix(1);
  after_cr_ = false;
  while (!text.empty()) {
    const void* cr = std::memchr(text.data(), '\r', text.size());
    if (cr == nullptr) {
      buffer_.append(text);
      return;
    }
    const std::size_t at = static_cast<const char*>(cr) - text.data();
    buffer_.append(text.substr(0, at));
    buffer_ += '\n';
    text.remove_prefix(at + 1);
    if (text.empty()) {
      after_cr_ = true;
      return;
    }
    if (text.front() == '\n') text.remove_prefix(1);
  }
}

void EventSplitter::refuse_event() {
  buffer_.clear();
  buffer_.shrink_to_fit();
  consumed_ = 0;
  scan_from_ = 0;
  after_cr_ = false;
  throw nyx::Error(fmt::format("server-sent event too large: more than {} bytes", max_event_bytes_));
}

std::optional<std::string_view> EventSplitter::next_event() {
  const std::size_t at = buffer_.find("\n\n", scan_from_);
  if ((at == std::string::npos ? buffer_.size() : at) - consumed_ > max_event_bytes_) refuse_event();
  if (at == std::string::npos) {
    // A final "\n" may pair with the first line ending of the next text.
    scan_from_ = buffer_.size() > consumed_ ? buffer_.size() - 1 : consumed_;
    return std::nullopt;
  }
  std::string_view event = std::string_view(buffer_).substr(consumed_, at - consumed_);
  consumed_ = at + 2;
  scan_from_ = consumed_;
  return event;
}

}  // namespace nyx::llm::sse

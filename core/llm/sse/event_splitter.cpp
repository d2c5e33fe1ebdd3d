#include "core/llm/sse/event_splitter.hpp"

#include <fmt/format.h>

#include <cstring>

#include "base/error.hpp"

namespace nyx::llm::sse {

namespace {

// Both buffers stay on the heap (longer than any short-string storage): a
// swap then moves no bytes, and views of a held event keep their text.
constexpr std::size_t kHeldCapacity = 64;

}  // namespace

EventSplitter::EventSplitter(std::size_t max_event_bytes) : max_event_bytes_(max_event_bytes) {
  buffer_.reserve(kHeldCapacity);
  spare_.reserve(kHeldCapacity);
}

void EventSplitter::compact() {
  if (consumed_ == 0) return;
  buffer_.erase(0, consumed_);
  scan_from_ = scan_from_ > consumed_ ? scan_from_ - consumed_ : 0;
  consumed_ = 0;
}

void EventSplitter::feed(std::string_view text) {
  input_ = {};
  if (text.empty()) return;
  compact();
  if (after_cr_ && text.front() == '\n') text.remove_prefix(1);
  after_cr_ = false;
  const void* cr = std::memchr(text.data(), '\r', text.size());
  if (cr == nullptr) {
    input_ = text;
    return;
  }
  // Line endings to normalise: the text is held whole, as it is rewritten.
  while (!text.empty()) {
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
    cr = std::memchr(text.data(), '\r', text.size());
  }
}

void EventSplitter::refuse_event() {
  buffer_ = std::string();
  buffer_.reserve(kHeldCapacity);
  consumed_ = 0;
  scan_from_ = 0;
  input_ = {};
  after_cr_ = false;
  throw nyx::Error(fmt::format("server-sent event too large: more than {} bytes", max_event_bytes_));
}

void EventSplitter::check_size(std::size_t event_bytes) {
  if (event_bytes > max_event_bytes_) refuse_event();
}

void EventSplitter::hold_rest() {
  if (input_.empty()) return;
  std::size_t start;
  if (consumed_ < buffer_.size()) {
    // The held text is the start of an event: none of it was given out.
    start = buffer_.size();
    buffer_.append(input_);
  } else {
    // Events given out may still be views of the held text: it is left
    // intact in the spare buffer until the next feed.
    spare_.assign(input_);
    buffer_.swap(spare_);
    consumed_ = 0;
    start = 0;
  }
  input_ = {};
  // The rest was not searched: the search resumes at its start, or at a
  // "\n" just before it, which may pair with its first byte.
  scan_from_ = start > consumed_ ? start - 1 : consumed_;
}

std::optional<std::string_view> EventSplitter::next_event() {
  if (consumed_ < buffer_.size()) {
    const std::size_t at = buffer_.find("\n\n", scan_from_);
    if (at != std::string::npos) {
      check_size(at - consumed_);
      const std::string_view event = std::string_view(buffer_).substr(consumed_, at - consumed_);
      consumed_ = at + 2;
      scan_from_ = consumed_;
      return event;
    }
    // The held text ends inside an event, which the fed text may end.
    if (!input_.empty()) {
      std::size_t used;  // bytes of the fed text the event and its boundary take
      if (buffer_.back() == '\n' && input_.front() == '\n') {
        buffer_.pop_back();
        used = 1;
      } else {
        const std::size_t end = input_.find("\n\n");
        if (end != std::string_view::npos) {
          buffer_.append(input_.substr(0, end));
          used = end + 2;
        } else {
          used = 0;
        }
      }
      if (used != 0) {
        check_size(buffer_.size() - consumed_);
        const std::string_view event = std::string_view(buffer_).substr(consumed_);
        consumed_ = buffer_.size();
        scan_from_ = consumed_;
        input_.remove_prefix(used);
        return event;
      }
      check_size(buffer_.size() - consumed_ + input_.size());
      hold_rest();
      // All of it was searched but its last byte, which may pair with the next text.
      scan_from_ = buffer_.size() - 1;
      return std::nullopt;
    }
    check_size(buffer_.size() - consumed_);
    // A final "\n" may pair with the first line ending of the next text.
    scan_from_ = buffer_.size() - 1;
    return std::nullopt;
  }
  if (input_.empty()) return std::nullopt;
  // Nothing held: events are views of the fed text.
  const std::size_t at = input_.find("\n\n");
  if (at != std::string_view::npos) {
    check_size(at);
    const std::string_view event = input_.substr(0, at);
    input_.remove_prefix(at + 2);
    return event;
  }
  check_size(input_.size());
  hold_rest();
  scan_from_ = buffer_.size() - 1;
  return std::nullopt;
}

}  // namespace nyx::llm::sse

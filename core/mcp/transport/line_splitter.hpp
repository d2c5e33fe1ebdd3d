#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nyx::mcp {

// Cuts a byte stream into lines ending in "\n" (the "\n" not included). A
// line longer than the limit is not kept, however it arrives: its bytes go
// piece by piece to an `on_overlong` callback, and it is counted. A line that
// lies inside one chunk is handed out without a copy.
class LineSplitter {
 public:
  explicit LineSplitter(std::size_t max_line_bytes) : max_(max_line_bytes) {}

  // Calls `on_line(std::string_view)` for every line `chunk` completes;
  // `on_line` returning false stops the reading (false is then returned).
  // The bytes of an overlong line go to `on_overlong(std::string_view piece,
  // bool line_ended)`, in order, the last call with `line_ended` true.
  template <class OnLine, class OnOverlong>
  bool feed(std::string_view chunk, OnLine&& on_line, OnOverlong&& on_overlong) {
    while (!chunk.empty()) {
      const auto lf = chunk.find('\n');
      const auto piece = chunk.substr(0, lf);
      const bool ends = lf != std::string_view::npos;
      if (ends && partial_.empty() && !dropping_ && piece.size() <= max_) {
        if (!on_line(piece)) return false;
        chunk.remove_prefix(lf + 1);
        continue;
      }
      if (dropping_) {
        on_overlong(piece, ends);
      } else if (partial_.size() + piece.size() > max_) {
        dropping_ = true;
        ++dropped_;
        if (!partial_.empty()) on_overlong(std::string_view(partial_), false);
        partial_.clear();
        partial_.shrink_to_fit();
        on_overlong(piece, ends);
      } else {
        partial_.append(piece);
      }
      if (!ends) break;
      chunk.remove_prefix(lf + 1);
      if (dropping_) {
        dropping_ = false;
        continue;
      }
      std::string line = std::move(partial_);
      partial_.clear();
      if (!on_line(std::string_view(line))) return false;
    }
    return true;
  }

  template <class OnLine>
  bool feed(std::string_view chunk, OnLine&& on_line) {
    return feed(chunk, on_line, [](std::string_view, bool) {});
  }

  // At the end of the stream: the last line if it had no "\n"; an overlong
  // one cut short by the end gets its last `on_overlong` call.
  template <class OnLine, class OnOverlong>
  bool finish(OnLine&& on_line, OnOverlong&& on_overlong) {
    if (dropping_) {
      dropping_ = false;
      on_overlong(std::string_view(), true);
      return true;
    }
    if (partial_.empty()) return true;
    std::string line = std::move(partial_);
    partial_.clear();
    return on_line(std::string_view(line));
  }

  template <class OnLine>
  bool finish(OnLine&& on_line) {
    return finish(on_line, [](std::string_view, bool) {});
  }

  // Lines dropped for their length so far.
  std::size_t dropped_lines() const { return dropped_; }

 private:
  std::size_t max_;
  std::string partial_;
  bool dropping_ = false;
  std::size_t dropped_ = 0;
};

}  // namespace nyx::mcp

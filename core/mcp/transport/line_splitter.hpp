#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nyx::mcp {

// Cuts a byte stream into lines ending in "\n" (the "\n" not included). A
// line longer than the limit is dropped whole, however it arrives, and
// counted. A line that lies inside one chunk is handed out without a copy.
class LineSplitter {
 public:
  explicit LineSplitter(std::size_t max_line_bytes) : max_(max_line_bytes) {}

  // Calls `on_line(std::string_view)` for every line `chunk` completes;
  // `on_line` returning false stops the reading (false is then returned).
  template <class OnLine>
  bool feed(std::string_view chunk, OnLine&& on_line) {
    while (!chunk.empty()) {
      const auto lf = chunk.find('\n');
      const auto piece = chunk.substr(0, lf);
      if (lf != std::string_view::npos && partial_.empty() && !dropping_ && piece.size() <= max_) {
        if (!on_line(piece)) return false;
        chunk.remove_prefix(lf + 1);
        continue;
      }
      if (!dropping_) {
        if (partial_.size() + piece.size() > max_) {
          dropping_ = true;
          ++dropped_;
          partial_.clear();
          partial_.shrink_to_fit();
        } else {
          partial_.append(piece);
        }
      }
      if (lf == std::string_view::npos) break;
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

  // At the end of the stream: the last line if it had no "\n".
  template <class OnLine>
  bool finish(OnLine&& on_line) {
    if (dropping_ || partial_.empty()) return true;
    std::string line = std::move(partial_);
    partial_.clear();
    return on_line(std::string_view(line));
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

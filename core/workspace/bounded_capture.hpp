#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nyx::workspace {

// A bounded copy of a command's output as it streams in: the first 65,536
// bytes, a ring of the last 36,864 bytes after those, and the count of all
// bytes seen (saturating). Memory stays at 100 KiB however much is pushed.
class BoundedCapture {
 public:
  static constexpr std::size_t kHeadBytes = 65536;
  static constexpr std::size_t kTailBytes = 36864;

  BoundedCapture();

  void push(std::string_view chunk);

  // The head and tail decoded lossily; when bytes were dropped, a line between
  // them says how many were kept of how many.
  std::string render() const;

  const std::string& head() const { return head_; }
  // The tail's bytes, oldest first.
  std::string tail() const;
  std::size_t tail_size() const { return tail_size_; }
  std::uint64_t total_bytes() const { return total_; }
  std::uint64_t retained_bytes() const { return head_.size() + tail_size_; }
  bool truncated() const { return total_ > kHeadBytes + kTailBytes; }

 private:
  std::string head_;
  std::vector<char> ring_;  // kTailBytes; the oldest byte at tail_start_
  std::size_t tail_start_ = 0;
  std::size_t tail_size_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace nyx::workspace

/*
 * Keeps the start and the end of a byte stream in fixed space. Pushed bytes fill the head first,
 * and once it is full the rest goes into a ring where new bytes overwrite the oldest. Rendering
 * unrolls the ring into order and puts a notice between the two parts when bytes were lost.
 */
#include "core/workspace/bounded_capture.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "base/numeric/saturating.hpp"
#include "base/text/lossy_decode.hpp"

namespace nyx::workspace {

BoundedCapture::BoundedCapture() : ring_(kTailBytes) { head_.reserve(kHeadBytes); }

void BoundedCapture::push(std::string_view chunk) {
  const std::uint64_t n = chunk.size();
  total_ = numeric::saturating_add(total_, n);
  const std::size_t room = kHeadBytes - head_.size();
  const std::size_t to_head = std::min(room, chunk.size());
  head_.append(chunk.substr(0, to_head));
  chunk.remove_prefix(to_head);
  if (chunk.empty()) return;
  // Only the last kTailBytes of what is left can survive.
  if (chunk.size() >= kTailBytes) {
    std::memcpy(ring_.data(), chunk.data() + chunk.size() - kTailBytes, kTailBytes);
    tail_start_ = 0;
    tail_size_ = kTailBytes;
    return;
  }
  // The chunk is now shorter than the ring, so the loop makes at most two copies, one up to the
  // ring's end and one from index 0.
  std::size_t write_at = (tail_start_ + tail_size_) % kTailBytes;
  while (!chunk.empty()) {
    const std::size_t span = std::min(chunk.size(), kTailBytes - write_at);
    std::memcpy(ring_.data() + write_at, chunk.data(), span);
    chunk.remove_prefix(span);
    write_at = (write_at + span) % kTailBytes;
    const std::size_t grown = tail_size_ + span;
    // A full ring starting at 0 that takes 10 bytes has grown to 36,874, so the start moves to 10,
    // the oldest byte left.
    if (grown > kTailBytes) tail_start_ = (tail_start_ + grown - kTailBytes) % kTailBytes;
    tail_size_ = std::min(grown, kTailBytes);
  }
}

std::string BoundedCapture::tail() const {
  std::string out;
  out.reserve(tail_size_);
  // The stretch from the oldest byte to the ring's end comes first, then whatever wrapped round to
  // index 0.
  const std::size_t first = std::min(tail_size_, kTailBytes - tail_start_);
  out.append(ring_.data() + tail_start_, first);
  out.append(ring_.data(), tail_size_ - first);
  return out;
}

std::string BoundedCapture::render() const {
  std::string out = text::from_utf8_lossy(head_);
  if (truncated()) {
    out += fmt::format("\n\n[command output truncated: retained the first {} and last {} of {} bytes]\n\n",
                       head_.size(), tail_size_, total_);
  }
  out += text::from_utf8_lossy(tail());
  return out;
}

}  // namespace nyx::workspace

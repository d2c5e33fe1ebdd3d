#include "core/compaction/truncation.hpp"

#include "base/numeric/saturating.hpp"
#include "base/text/char_boundary.hpp"

namespace nyx::compaction {

namespace {

// The head (cut down to a boundary), the marker, then the last bytes that
// still fit (their start moved up to a boundary). `room` excludes the marker.
std::string head_marker_tail(std::string_view text, std::size_t room, std::size_t head_bytes,
                             std::string_view marker) {
  const std::size_t head = text::floor_char_boundary(text, head_bytes);
  const std::size_t tail_bytes = room - head;
  const std::size_t tail_start = text::ceil_char_boundary(text, text.size() - tail_bytes);
  std::string out;
  out.reserve(head + marker.size() + (text.size() - tail_start));
  out.append(text.substr(0, head));
  out.append(marker);
  out.append(text.substr(tail_start));
  return out;
}

}  // namespace

std::string truncate_middle(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes || max_bytes < 50) return std::string(text);
  const std::size_t room = max_bytes - kElidedContextMarker.size();
  return head_marker_tail(text, room, room / 3, kElidedContextMarker);
}

std::string truncate_summary_to_token_limit(std::string_view text, std::size_t max_tokens) {
  const std::size_t max_bytes = numeric::saturating_mul<std::size_t>(4, max_tokens);
  if (max_tokens >= (std::size_t{1} << 62) || text.size() <= max_bytes) return std::string(text);
  if (max_bytes == 0) return "";
  if (max_bytes <= kSummaryShortenedMarker.size())
    return std::string(text::truncate_to_bytes(text, max_bytes));
  const std::size_t room = max_bytes - kSummaryShortenedMarker.size();
  // ⌊2 × room ÷ 5⌋ without overflowing.
  return head_marker_tail(text, room, room / 5 * 2 + room % 5 * 2 / 5, kSummaryShortenedMarker);
}

}  // namespace nyx::compaction

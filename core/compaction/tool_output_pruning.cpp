/*
 * Shrinks older tool outputs so that the newest ones fit a protected share of the token target,
 * while messages and their order stay as they are. The first pass sizes each non-empty output, the
 * second walks them from newest to oldest and spends the share, and the last rewrites the marked
 * ones in a copy. Nothing is copied when the outputs fit together.
 */
#include "core/compaction/tool_output_pruning.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "base/numeric/saturating.hpp"
#include "base/text/char_boundary.hpp"
#include "core/compaction/transcript.hpp"

namespace nyx::compaction {

namespace {

using numeric::saturating_add;
using numeric::saturating_mul;
using numeric::saturating_sub;

// Holds positions, not pointers, because sizes are taken from the input and the changes are made
// in a copy with the same layout.
struct PruneCandidate {
  std::size_t message_index;
  std::size_t block_index;
  std::size_t tokens;
  enum class Mark { Keep, Truncate, Replace } mark = Mark::Keep;
  std::size_t keep_tokens = 0;
};

// Counts the stored bytes, with encoded image data in full, although rendering turns an image into
// a short label. An output marked for shortening can therefore fit whole once rendered.
std::size_t tool_output_bytes(const llm::ToolResultContentField& content) {
  if (const auto* t = content.get_if<llm::ToolResultContentField::Text>()) return t->text.size();
  std::size_t bytes = 0;
  for (const auto& part : content.get_if<llm::ToolResultContentField::Parts>()->parts) {
    if (const auto* t = part.get_if<llm::ToolResultContent::Text>()) {
      bytes = saturating_add(bytes, t->text.size());
    } else {
      bytes = saturating_add(bytes, part.get_if<llm::ToolResultContent::Image>()->source.data.size());
    }
  }
  return bytes;
}

std::string shortened_output(const llm::ToolResultContentField& content, std::size_t keep_tokens) {
  std::string text = render_tool_result_content(content);
  const std::size_t keep_bytes = saturating_mul<std::size_t>(4, keep_tokens);
  if (text.size() <= keep_bytes) return text;
  if (keep_bytes <= kCompactedOutputMarker.size()) return std::string(kCompactedOutputText);
  const std::size_t room = keep_bytes - kCompactedOutputMarker.size();
  // The head gets half the room and the tail what the head leaves. Both cuts round towards keeping
  // less, so the result stays within keep_bytes: 140 bytes less the 60-byte marker give 40 and 40.
  const std::size_t head = text::floor_char_boundary(text, room / 2);
  const std::size_t tail_start = text::ceil_char_boundary(text, text.size() - (room - head));
  return text.substr(0, head) + std::string(kCompactedOutputMarker) + text.substr(tail_start);
}

}  // namespace

std::optional<std::vector<llm::Message>> prune_tool_outputs(std::span<const llm::Message> messages,
                                                            std::size_t target_tokens) {
  std::vector<PruneCandidate> candidates;
  std::size_t total = 0;
  for (std::size_t m = 0; m < messages.size(); ++m) {
    for (std::size_t b = 0; b < messages[m].content.size(); ++b) {
      const auto* result = messages[m].content[b].get_if<llm::ContentBlock::ToolResult>();
      if (!result) continue;
      const std::size_t bytes = tool_output_bytes(result->content);
      if (bytes == 0) continue;
      // Rounds up, so 5 bytes count as 2 tokens and even a single byte uses some of the share.
      const std::size_t tokens = bytes / 4 + (bytes % 4 != 0);
      candidates.push_back({m, b, tokens});
      total = saturating_add(total, tokens);
    }
  }
  // A quarter of the target, from 1 to 40000: a target of 1000 protects 250 tokens.
  const std::size_t protect = std::min<std::size_t>(std::max<std::size_t>(target_tokens / 4, 1), 40000);
  if (total <= protect) return std::nullopt;

  std::size_t used = 0;
  std::size_t saved = 0;
  std::size_t marked = 0;
  for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
    const std::size_t remaining = saturating_sub(protect, used);
    if (it->tokens <= remaining) {
      used += it->tokens;
    } else if (used < protect) {
      it->mark = PruneCandidate::Mark::Truncate;
      it->keep_tokens = remaining;
      saved = saturating_add(saved, it->tokens - remaining);
      // Closes the share: every older output, however small, is replaced from here on.
      used = protect;
      ++marked;
    } else {
      it->mark = PruneCandidate::Mark::Replace;
      saved = saturating_add(saved, it->tokens);
      ++marked;
    }
  }
  if (marked == 0) return std::nullopt;

  std::vector<llm::Message> pruned(messages.begin(), messages.end());
  for (const auto& c : candidates) {
    if (c.mark == PruneCandidate::Mark::Keep) continue;
    auto* result = pruned[c.message_index].content[c.block_index].get_if<llm::ContentBlock::ToolResult>();
    if (c.mark == PruneCandidate::Mark::Replace) {
      // Only the content changes; the call id and error flag stay, so the result still matches its
      // call.
      result->content = llm::ToolResultContentField::Text{std::string(kPrunedOutputText)};
    } else {
      result->content = llm::ToolResultContentField::Text{shortened_output(result->content, c.keep_tokens)};
    }
  }
  NYX_LOG(Info, "nyx_code_core::compaction", "Tool output pruning complete", {"compacted_outputs", marked},
          {"tokens_saved", saved});
  return pruned;
}

}  // namespace nyx::compaction

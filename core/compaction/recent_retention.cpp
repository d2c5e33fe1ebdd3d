/*
 * Trims the oldest part of the recent history one safe step at a time until the summary and the
 * rest fit the token budget. Each pass measures the whole prompt again, finds the first message
 * that must stay, and takes the first safe drop that does not go past it. The loop also ends when
 * nothing more may be dropped, even if the budget is still exceeded.
 */
#include "core/compaction/recent_retention.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <string>

#include "core/compaction/history_boundary.hpp"
#include "core/llm/token_estimation.hpp"

namespace nyx::compaction {

namespace {

std::uint64_t tokens_with_summary(const llm::Message& summary, const std::vector<llm::Message>& recent) {
  std::vector<llm::Message> all;
  all.reserve(recent.size() + 1);
  all.push_back(summary);
  all.insert(all.end(), recent.begin(), recent.end());
  return llm::estimate_prompt_tokens(all, std::nullopt, {});
}

// Messages from the returned index on must stay.
std::size_t protected_cut(const std::vector<llm::Message>& recent) {
  std::optional<std::size_t> last_user;
  for (std::size_t i = recent.size(); i-- > 0;) {
    const auto& m = recent[i];
    // User messages holding only tool results are passed over, since they are not requests.
    if (m.role == "user" && std::any_of(m.content.begin(), m.content.end(), [](const llm::ContentBlock& b) {
          return b.get_if<llm::ContentBlock::Text>() != nullptr;
        })) {
      last_user = i;
      break;
    }
  }
  // Walk from the newest message, learning which ids are answered later.
  std::optional<std::size_t> open_call;
  std::set<std::string> answered_later;
  for (std::size_t i = recent.size(); i-- > 0;) {
    bool unanswered = false;
    for (const auto& b : recent[i].content) {
      if (const auto* use = b.get_if<llm::ContentBlock::ToolUse>()) {
        if (!answered_later.contains(use->id)) unanswered = true;
      }
    }
    // Runs before this message's own results are recorded, so a call counts as answered only by
    // results in later messages. Overwriting leaves the oldest open call.
    if (unanswered) open_call = i;
    for (const auto& b : recent[i].content) {
      if (const auto* result = b.get_if<llm::ContentBlock::ToolResult>())
        answered_later.insert(result->tool_use_id);
    }
  }
  // With neither a user text nor an open call, the whole tail may be dropped.
  std::size_t cut = recent.size();
  if (last_user) cut = *last_user;
  if (open_call) cut = last_user ? std::min(cut, *open_call) : *open_call;
  return cut;
}

}  // namespace

std::vector<llm::Message> retain_recent_within_budget(const llm::Message& summary_message,
                                                      std::vector<llm::Message> recent,
                                                      std::uint64_t budget) {
  while (true) {
    if (recent.empty() || tokens_with_summary(summary_message, recent) <= budget) return recent;
    const std::size_t cut = protected_cut(recent);
    if (cut == 0) return recent;
    std::size_t drop = 0;
    // For a call, its result and a user request, k = 1 leads back to 0 and is refused, while k = 2
    // drops the pair. The upper check matters because an orphaned result pushes the start to k +
    // 1.
    for (std::size_t k = 1; k <= cut && drop == 0; ++k) {
      const std::size_t s = safe_recent_start(recent, k);
      if (s >= 1 && s <= cut) drop = s;
    }
    if (drop == 0) return recent;
    recent.erase(recent.begin(), recent.begin() + static_cast<std::ptrdiff_t>(drop));
  }
}

}  // namespace nyx::compaction

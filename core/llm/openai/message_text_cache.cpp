#include "core/llm/openai/message_text_cache.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace nyx::llm::openai {

namespace {

// For values already equal: whether they are also written alike. Equality
// takes 1 and 1.0, or 0.0 and -0.0, as the same number; their texts differ.
bool same_number_kinds(const json::Value& a, const json::Value& b) {
  if (a.type() != b.type()) return false;
  if (a.is_number_float()) return std::signbit(a.get<double>()) == std::signbit(b.get<double>());
  if (a.is_structured()) {
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
      if (!same_number_kinds(*i, *j)) return false;
    }
  }
  return true;
}

// The tool inputs are the only values a message holds.
bool same_text(const Message& kept, const Message& m) {
  if (!(kept == m)) return false;
  for (std::size_t i = 0; i < m.content.size(); ++i) {
    if (const auto* use = m.content[i].get_if<ContentBlock::ToolUse>()) {
      if (!same_number_kinds(kept.content[i].get_if<ContentBlock::ToolUse>()->input, use->input))
        return false;
    }
  }
  return true;
}

std::size_t shared_prefix(const std::vector<Message>& messages,
                          const std::vector<MessageTextCache::Entry>& kept) {
  const std::size_t n = std::min(messages.size(), kept.size());
  std::size_t i = 0;
  while (i < n && same_text(kept[i].message, messages[i])) ++i;
  return i;
}

}  // namespace

void MessageTextCache::texts(const std::vector<Message>& messages, const WriteMessage& write,
                             const std::function<void(std::string_view)>& emit) {
  std::lock_guard lock(mu_);
  auto best = histories_.end();
  std::size_t best_prefix = 0;
  for (auto it = histories_.begin(); it != histories_.end(); ++it) {
    const std::size_t prefix = shared_prefix(messages, *it);
    if (prefix > best_prefix) {
      best = it;
      best_prefix = prefix;
    }
  }
  if (best == histories_.end()) {
    if (histories_.size() >= kHistories) histories_.pop_back();
    histories_.emplace_front();
  } else {
    histories_.splice(histories_.begin(), histories_, best);
  }
  History& history = histories_.front();
  history.resize(best_prefix);
  for (std::size_t i = best_prefix; i < messages.size(); ++i) {
    Entry entry{messages[i], {}};
    write(entry.message, entry.text);
    history.push_back(std::move(entry));
  }
  for (const Entry& entry : history) emit(entry.text);
}

}  // namespace nyx::llm::openai

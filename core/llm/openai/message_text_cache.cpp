#include "core/llm/openai/message_text_cache.hpp"

#include <algorithm>
#include <utility>

namespace nyx::llm::openai {

namespace {

std::size_t shared_prefix(const std::vector<Message>& messages,
                          const std::vector<MessageTextCache::Entry>& kept) {
  const std::size_t n = std::min(messages.size(), kept.size());
  std::size_t i = 0;
  while (i < n && kept[i].message == messages[i]) ++i;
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
  history.reserve(messages.size());
  for (std::size_t i = best_prefix; i < messages.size(); ++i) {
    Entry entry{messages[i], {}};
    write(entry.message, entry.text);
    history.push_back(std::move(entry));
  }
  for (const Entry& entry : history) emit(entry.text);
}

}  // namespace nyx::llm::openai

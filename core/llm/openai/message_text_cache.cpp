#include "core/llm/openai/message_text_cache.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "base/json/structural_equal.hpp"

namespace nyx::llm::openai {

namespace {

// Equal and written alike, in one walk. The library's equality takes 1 and
// 1.0, or 0.0 and -0.0, as the same number, but their texts differ; here the
// kinds must match too (a mismatch of kinds that would be written alike only
// costs a rewrite).
bool same_json(const json::Value& a, const json::Value& b) {
  return json::structurally_equal(a, b, [](const json::Value& x, const json::Value& y) {
    using Type = json::Value::value_t;
    if (x.type() != y.type()) return false;
    // Read straight at the kinds a tool input holds: the library's own
    // comparison first works out how to compare two kinds, on every leaf.
    switch (x.type()) {
      case Type::string: return *x.get_ptr<const std::string*>() == *y.get_ptr<const std::string*>();
      case Type::number_integer:
        return *x.get_ptr<const std::int64_t*>() == *y.get_ptr<const std::int64_t*>();
      case Type::number_unsigned:
        return *x.get_ptr<const std::uint64_t*>() == *y.get_ptr<const std::uint64_t*>();
      case Type::boolean: return *x.get_ptr<const bool*>() == *y.get_ptr<const bool*>();
      case Type::null: return true;
      case Type::number_float: {
        const double u = *x.get_ptr<const double*>();
        const double v = *y.get_ptr<const double*>();
        return u == v && std::signbit(u) == std::signbit(v);
      }
      default: return x == y;
    }
  });
}

// The tool inputs are the only values a message holds.
bool same_text(const Message& kept, const Message& m) {
  if (kept.role != m.role || kept.reasoning_content != m.reasoning_content ||
      kept.content.size() != m.content.size()) {
    return false;
  }
  for (std::size_t i = 0; i < m.content.size(); ++i) {
    const ContentBlock& a = kept.content[i];
    const ContentBlock& b = m.content[i];
    if (a.value.index() != b.value.index()) return false;
    if (const auto* use = b.get_if<ContentBlock::ToolUse>()) {
      const auto* kept_use = a.get_if<ContentBlock::ToolUse>();
      if (kept_use->id != use->id || kept_use->name != use->name || !same_json(kept_use->input, use->input)) {
        return false;
      }
    } else if (!(a == b)) {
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
  last_length_ = 0;
  for (const Entry& entry : history) {
    last_length_ += entry.text.size();
    emit(entry.text);
  }
}

std::size_t MessageTextCache::last_length() {
  std::lock_guard lock(mu_);
  return last_length_;
}

}  // namespace nyx::llm::openai

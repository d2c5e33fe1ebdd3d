#include "core/llm/openai/message_text_cache.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace nyx::llm::openai {

namespace {

// Most strings of a message are a few bytes (roles, ids, names, keys): those
// are compared in two overlapping words each way rather than through a call.
bool same_chars(const std::string& a, const std::string& b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  const auto word = [](const char* p, auto w) {
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  if (n >= 8 && n <= 16) {
    return word(x, std::uint64_t{}) == word(y, std::uint64_t{}) &&
           word(x + n - 8, std::uint64_t{}) == word(y + n - 8, std::uint64_t{});
  }
  if (n >= 4 && n < 8) {
    return word(x, std::uint32_t{}) == word(y, std::uint32_t{}) &&
           word(x + n - 4, std::uint32_t{}) == word(y + n - 4, std::uint32_t{});
  }
  return std::memcmp(x, y, n) == 0;
}

// Equal and written alike. The library's equality takes 1 and 1.0, or 0.0 and
// -0.0, as the same number, but their texts differ; here the kinds must match
// too (a mismatch of kinds that would be written alike only costs a rewrite).
// Read straight at the kinds, each checked once: this runs on every value of
// every tool input of every request.
bool same_json(const json::Value& a, const json::Value& b) {
  using Type = json::Value::value_t;
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Type::object: {
      const auto& x = *a.get_ptr<const json::Value::object_t*>();
      const auto& y = *b.get_ptr<const json::Value::object_t*>();
      if (x.size() != y.size()) return false;
      for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
        if (!same_chars(i->first, j->first) || !same_json(i->second, j->second)) return false;
      }
      return true;
    }
    case Type::array: {
      const auto& x = *a.get_ptr<const json::Value::array_t*>();
      const auto& y = *b.get_ptr<const json::Value::array_t*>();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!same_json(x[i], y[i])) return false;
      }
      return true;
    }
    case Type::string: return same_chars(*a.get_ptr<const std::string*>(), *b.get_ptr<const std::string*>());
    case Type::number_integer: return *a.get_ptr<const std::int64_t*>() == *b.get_ptr<const std::int64_t*>();
    case Type::number_unsigned:
      return *a.get_ptr<const std::uint64_t*>() == *b.get_ptr<const std::uint64_t*>();
    case Type::boolean: return *a.get_ptr<const bool*>() == *b.get_ptr<const bool*>();
    case Type::null: return true;
    case Type::number_float: {
      const double u = *a.get_ptr<const double*>();
      const double v = *b.get_ptr<const double*>();
      return u == v && std::signbit(u) == std::signbit(v);
    }
    default: return a == b;
  }
}

// The common blocks compared field by field; the rest, rare and without
// values, by their own equality.
bool same_block(const ContentBlock& a, const ContentBlock& b) {
  if (a.value.index() != b.value.index()) return false;
  if (const auto* use = b.get_if<ContentBlock::ToolUse>()) {
    const auto* kept = a.get_if<ContentBlock::ToolUse>();
    return same_chars(kept->id, use->id) && same_chars(kept->name, use->name) &&
           same_json(kept->input, use->input);
  }
  if (const auto* result = b.get_if<ContentBlock::ToolResult>()) {
    const auto* kept = a.get_if<ContentBlock::ToolResult>();
    if (!same_chars(kept->tool_use_id, result->tool_use_id) || kept->is_error != result->is_error)
      return false;
    const auto* text = result->content.get_if<ToolResultContentField::Text>();
    const auto* kept_text = kept->content.get_if<ToolResultContentField::Text>();
    if (text && kept_text) return same_chars(kept_text->text, text->text);
    return kept->content == result->content;
  }
  if (const auto* text = b.get_if<ContentBlock::Text>())
    return same_chars(a.get_if<ContentBlock::Text>()->text, text->text);
  return a == b;
}

// The tool inputs are the only values a message holds.
bool same_text(const Message& kept, const Message& m) {
  if (kept.content.size() != m.content.size() || !same_chars(kept.role, m.role) ||
      kept.reasoning_content != m.reasoning_content) {
    return false;
  }
  for (std::size_t i = 0; i < m.content.size(); ++i) {
    if (!same_block(kept.content[i], m.content[i])) return false;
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
    // A history no longer than the best match so far cannot beat it.
    if (it->size() <= best_prefix) continue;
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
    // Written into the one buffer that outlives the call, then copied at its
    // size: a text grown in place would be reallocated several times.
    scratch_.clear();
    write(messages[i], scratch_);
    history.push_back(Entry{messages[i], scratch_});
  }
  // A large text is not worth holding on to for the next small one.
  if (scratch_.capacity() > kScratchKept) std::string().swap(scratch_);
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
